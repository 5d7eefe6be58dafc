// The shared server data as views read it through `useServerData`.
import type { ApiResult, MeetingInput } from '../api/client';
import type { TextMap } from '../storage';

// A user record of GET /api/users; views read the fields they need.
export interface ServerUser {
  username: string;
  displayName?: string;
  avatar?: string | null;
  status?: string;
  timezone?: string;
  role?: string;
  online?: boolean;
  [key: string]: unknown;
}

export interface LockEntry {
  username: string;
  deviceId: string;
  deviceName: string;
}

export interface Meeting {
  id: string | number;
  [key: string]: unknown;
}

export interface DepotTree {
  children: unknown[];
  modifiedMs: number | null;
}

// What the provider keeps for one project (or for no project).
export interface ProjectRecord {
  users: ServerUser[];
  depotTree: DepotTree | null;
  headRevision: number;
  depotError: string | null;
  locks: TextMap<LockEntry>;
  availability: TextMap<string[]>;
  meetings: Meeting[];
  ignoreText: string;
  usersLoaded: boolean;
  availabilityLoaded: boolean;
}

// The data sets that are stored, compared and ordered separately.
export type DataSet = 'users' | 'depot' | 'locks' | 'ignore' | 'availability';

export interface UserFacts {
  username: string;
  displayName: string;
  avatarUrl: string | null;
}

export interface RevisionPageQuery {
  limit?: number;
  before?: number | string | null;
  paths?: string[];
  query?: string;
}

export type DepotTreeAnswer = ApiResult<{ children: unknown[]; modifiedMs: number; headRevision: number }>;

export interface ServerDataValue extends ProjectRecord {
  refreshUsers(): Promise<void>;
  // The answer when a new tree was stored; null when nothing new arrived.
  refreshDepotTree(): Promise<DepotTreeAnswer | null>;
  refreshLocks(): Promise<void>;
  refreshAvailability(): Promise<void>;
  refreshIgnore(): Promise<void>;
  setLocks(locks: Record<string, LockEntry> | null | undefined): void;
  getUser(name: string): UserFacts;
  setMyAvailability(slots: string[]): void;
  saveMeeting(meeting: MeetingInput, id?: string | number | null): Promise<ApiResult<{ meeting: Meeting }>>;
  removeMeeting(id: string | number): Promise<ApiResult>;
  fetchRevisionPage(query: RevisionPageQuery): Promise<ApiResult<{ revisions: Record<string, unknown>[]; nextBefore: number | string | null }>>;
  fetchFileHistories(paths: string[]): Promise<ApiResult<{ histories: Record<string, Record<string, unknown>[]> }>>;
}
