// The session store's records as views read them through `useConnection`.
import type { ServerApiClient, OrgRecord, ProjectSummary } from '../api/client';
import type { CertInfo } from '../records';
import type { TextMap } from '../storage';

// The last sign-in as kept in local storage.
export interface OrgConnection {
  ip: string;
  username: string;
  remember: boolean;
  // Seconds since 1970, as the server gave it.
  rememberExpiresAt: number | null;
}

// What a pending step (trust decision, device limit) signs in with again. The password lives only
// in memory.
export interface Creds {
  ip: string;
  username: string;
  password: string;
  remember: boolean;
}

export interface LimitDevice {
  deviceId: string;
  name: string;
  hostname: string;
  filesCheckedOut: number;
  [key: string]: unknown;
}

export interface DeviceLimitStep {
  api: ServerApiClient;
  devices: LimitDevice[];
  maxDevices: number;
  creds: Creds;
}

export interface TrustPrompt {
  cert: CertInfo;
  creds: Creds;
}

export interface PinMismatch {
  host: string;
}

export interface AccountDevice {
  deviceId: string;
  name: string;
  [key: string]: unknown;
}

export interface Account {
  username: string;
  displayName: string;
  avatarUrl: string | null;
  timezone: string;
  status: string;
  role: string;
  devices: AccountDevice[];
  deviceName: string;
}

export type UserRecord = Record<string, unknown>;

export interface Session {
  api: ServerApiClient;
  user: UserRecord;
  org: OrgRecord | Record<string, unknown>;
}

export type Result<T extends object = object> = { ok: boolean; error?: string } & Partial<T>;

export interface LoginForm {
  ip: string;
  username: string;
  password: string;
  remember?: boolean;
}

export type LoginResult = Result<{
  autoOpened: boolean;
  trustRequired: boolean;
  pinMismatch: boolean;
  deviceLimitReached: boolean;
  // A later sign-in or log-out began meanwhile; this one changed nothing.
  superseded: boolean;
}>;

export interface AccountFields {
  displayName?: string;
  timezone?: string;
  status?: string;
}

export interface ConnectionValue {
  orgConnection: OrgConnection | null;
  startupPending: boolean;
  startupError: string | null;
  deviceId: string;
  deviceName: string;
  loginSeq: number;
  loggedIn: boolean;
  projectReady: boolean;
  api: ServerApiClient | null;
  orgName: string | null;
  orgTimezone: string | null;
  membersScope: string;
  availabilityScope: string;
  organizationEnabled: boolean;
  account: Account | null;
  projects: ProjectSummary[];
  activeProjectId: string | null;
  activeProject: ProjectSummary | null;
  projectName: string | null;
  workspacePaths: TextMap<string>;
  workspacePath: string;
  deviceLimit: DeviceLimitStep | null;
  trustPrompt: TrustPrompt | null;
  pinMismatch: PinMismatch | null;

  login(form: LoginForm): Promise<LoginResult>;
  logout(): void;
  acceptTrust(): Promise<LoginResult>;
  declineTrust(): void;
  forgetServerIdentity(host: string): void;
  dismissPinMismatch(): void;
  removeLimitDevice(deviceId: string): Promise<Result>;
  finishDeviceLogin(): Promise<LoginResult>;
  cancelDeviceLogin(): void;
  selectProject(id: string | null): void;
  joinProject(code: string): Promise<Result<{ project: ProjectSummary }>>;
  refreshProjects(): Promise<Result<{ projects: ProjectSummary[] }>>;
  refreshOrg(): Promise<void>;
  setWorkspacePath(path: string, projectId?: string | null): void;
  updateAccount(fields: AccountFields): Promise<Result<{ user: UserRecord }>>;
  updateDeviceName(name: string): Promise<Result<{ user: UserRecord }>>;
  changePassword(oldPassword: string, newPassword: string): Promise<Result>;
  uploadAvatar(dataUrl: string): Promise<Result<{ user: UserRecord }>>;
}
