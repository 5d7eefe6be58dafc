// The shared server data of the page, without React: one record per project, filled by requests
// and local changes, re-published only when a stored value really changed.
//
// Ordering. Every request start and every local change takes a number from one counter. For each
// project and data set the store keeps a barrier: the number of the latest request that answered
// (a 304 or a failure included) or of the latest local change. An answer whose request started
// before the barrier is dropped, so a slow poll never paints back data that a newer answer or a
// local change (a rollback's locks, a meeting, the user's own slots) replaced.
//
// Own availability. One PUT is in flight per project; later calls replace the set waiting, which
// is sent when the PUT settles. While a PUT is pending, availability answers are dropped, and its
// settling raises the barrier, so an answer that left before the server took the new slots is
// never stored over them.
import type { ApiResult, MeetingInput, ServerApiClient } from '../api/client';
import { emptyMap, toMap, type TextMap } from '../storage';
import type { DataSet, DepotTreeAnswer, LockEntry, Meeting, ProjectRecord, ServerUser } from './types';

export type DataClient = Pick<
  ServerApiClient,
  | 'getUsers'
  | 'getDepotTree'
  | 'getLocks'
  | 'getIgnore'
  | 'getAvailability'
  | 'request'
  | 'createMeeting'
  | 'updateMeeting'
  | 'deleteMeeting'
>;

// The record key while no project is active.
export const NO_PROJECT = '\u0000no-project';

export function projectKey(activeProjectId: string | null | undefined): string {
  return activeProjectId ? activeProjectId : NO_PROJECT;
}

export const EMPTY_RECORD: ProjectRecord = Object.freeze({
  users: [],
  depotTree: null,
  headRevision: 0,
  depotError: null,
  locks: emptyMap<LockEntry>(),
  availability: emptyMap<string[]>(),
  meetings: [],
  ignoreText: '',
  usersLoaded: false,
  availabilityLoaded: false,
}) as ProjectRecord;

interface Slot {
  record: ProjectRecord;
  // The last value stored per data set, as the answer gave it.
  last: Map<DataSet, unknown>;
  barriers: Partial<Record<DataSet, number>>;
  etag: string | null;
  // Own availability: whether a PUT is out, and the slots waiting behind it.
  putInFlight: boolean;
  putWaiting: string[] | null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function lockMap(value: unknown): TextMap<LockEntry> {
  return isObject(value) ? toMap<LockEntry>(value) : emptyMap<LockEntry>();
}

function availabilityMap(value: unknown): TextMap<string[]> {
  return isObject(value) ? toMap<string[]>(value) : emptyMap<string[]>();
}

// Whether two values read from JSON print as the same JSON text, without printing them: the same
// kinds, array items and object keys in the same order, equal texts, numbers and flags. A poll
// tick compares every answer, and printing 10,000 locks costs more than reading them.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i]!;
    if (k !== kb[i] || !sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

export class ServerDataStore {
  private slots = new Map<string, Slot>();
  private listeners = new Set<() => void>();
  private counter = 0;
  // Raised by `reset`: answers of requests started before it are dropped.
  private epoch = 0;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  record(key: string): ProjectRecord {
    return this.slots.get(key)?.record ?? EMPTY_RECORD;
  }

  etag(key: string): string | null {
    return this.slots.get(key)?.etag ?? null;
  }

  // Drops every record, stored text, ETag and pending availability (signed out).
  reset(): void {
    this.epoch += 1;
    const had = this.slots.size > 0;
    this.slots.clear();
    if (had) this.emit();
  }

  private emit() {
    for (const listener of [...this.listeners]) listener();
  }

  private slot(key: string): Slot {
    let slot = this.slots.get(key);
    if (!slot) {
      slot = { record: EMPTY_RECORD, last: new Map(), barriers: {}, etag: null, putInFlight: false, putWaiting: null };
      this.slots.set(key, slot);
    }
    return slot;
  }

  private merge(key: string, change: Partial<ProjectRecord>) {
    const slot = this.slot(key);
    slot.record = { ...slot.record, ...change };
    this.emit();
  }

  // Stores `value` under the data set unless its JSON text equals the last one stored.
  put(key: string, set: DataSet, value: Partial<ProjectRecord>, convert?: (value: Partial<ProjectRecord>) => Partial<ProjectRecord>): boolean {
    const slot = this.slot(key);
    if (slot.last.has(set) && sameJson(slot.last.get(set), value)) return false;
    slot.last.set(set, value);
    this.merge(key, convert ? convert(value) : value);
    return true;
  }

  // The next answer of the set is stored even when it equals the last one.
  forget(key: string, set: DataSet): void {
    this.slot(key).last.delete(set);
  }

  // A local change of the set: earlier requests' answers no longer apply.
  private localChange(key: string, set: DataSet) {
    this.slot(key).barriers[set] = ++this.counter;
    this.forget(key, set);
  }

  // Starts a request of the set and answers whether its answer, once it came, may be applied; a
  // call of the answer function also counts the request as answered.
  private begin(key: string, set: DataSet): () => boolean {
    const seq = ++this.counter;
    const epoch = this.epoch;
    return () => {
      if (epoch !== this.epoch) return false;
      const slot = this.slot(key);
      if ((slot.barriers[set] ?? 0) > seq) return false;
      slot.barriers[set] = seq;
      if (set === 'availability' && (slot.putInFlight || slot.putWaiting)) return false;
      return true;
    };
  }

  async fetchUsers(api: DataClient, key: string): Promise<void> {
    const answered = this.begin(key, 'users');
    const result = await api.getUsers();
    if (!answered() || !result.ok) return;
    const users = Array.isArray(result.users) ? (result.users as ServerUser[]) : [];
    this.put(key, 'users', { users, usersLoaded: true });
  }

  async fetchDepotTree(api: DataClient, key: string): Promise<DepotTreeAnswer | null> {
    const answered = this.begin(key, 'depot');
    const result = await api.getDepotTree(this.etag(key));
    if (!answered()) return null;
    const slot = this.slot(key);
    if (!result.ok) {
      slot.etag = null;
      this.forget(key, 'depot');
      if (slot.record.depotError !== result.error) this.merge(key, { depotError: result.error });
      return null;
    }
    if (result.notModified) return null;
    slot.etag = typeof result.etag === 'string' && result.etag ? result.etag : null;
    this.put(key, 'depot', {
      depotTree: {
        children: Array.isArray(result.children) ? result.children : [],
        modifiedMs: typeof result.modifiedMs === 'number' ? result.modifiedMs : null,
      },
      headRevision: typeof result.headRevision === 'number' ? result.headRevision : 0,
      depotError: null,
    });
    return result;
  }

  async fetchLocks(api: DataClient, key: string): Promise<void> {
    const answered = this.begin(key, 'locks');
    const result = await api.getLocks();
    if (!answered() || !result.ok) return;
    this.put(key, 'locks', { locks: isObject(result.locks) ? result.locks : {} }, (v) => ({ locks: lockMap(v.locks) }));
  }

  async fetchIgnore(api: DataClient, key: string): Promise<void> {
    const answered = this.begin(key, 'ignore');
    const result = await api.getIgnore();
    if (!answered() || !result.ok) return;
    this.put(key, 'ignore', { ignoreText: typeof result.text === 'string' ? result.text : '' });
  }

  async fetchAvailability(api: DataClient, key: string): Promise<void> {
    const answered = this.begin(key, 'availability');
    const result = await api.getAvailability();
    if (!answered() || !result.ok) return;
    this.put(
      key,
      'availability',
      {
        availability: isObject(result.availability) ? result.availability : {},
        meetings: Array.isArray(result.meetings) ? (result.meetings as Meeting[]) : [],
        availabilityLoaded: true,
      },
      (v) => ({ ...v, availability: availabilityMap(v.availability) }),
    );
  }

  setLocks(key: string, locks: Record<string, LockEntry> | null | undefined): void {
    this.localChange(key, 'locks');
    this.merge(key, { locks: lockMap(locks) });
  }

  // Shows the user's own slots at once and sends them; see the top of the file for the queue.
  setMyAvailability(api: DataClient, key: string, username: string, slots: string[]): void {
    const sorted = [...slots].sort();
    this.localChange(key, 'availability');
    const slot = this.slot(key);
    const availability = toMap<string[]>(slot.record.availability);
    availability[username] = sorted;
    this.merge(key, { availability });
    if (slot.putInFlight) {
      slot.putWaiting = sorted;
      return;
    }
    this.sendAvailability(api, key, sorted);
  }

  private sendAvailability(api: DataClient, key: string, slots: string[]) {
    const slot = this.slot(key);
    const epoch = this.epoch;
    slot.putInFlight = true;
    const headers: Record<string, string> = key === NO_PROJECT ? {} : { 'X-Project': key };
    void api
      .request('PUT', '/api/availability/me', { json: { slots }, headers })
      .catch(() => null)
      .then(() => {
        if (epoch !== this.epoch) return;
        const current = this.slot(key);
        current.putInFlight = false;
        current.barriers.availability = ++this.counter;
        const waiting = current.putWaiting;
        current.putWaiting = null;
        if (waiting) this.sendAvailability(api, key, waiting);
      });
  }

  async saveMeeting(api: DataClient, key: string, meeting: MeetingInput, id?: string | number | null): Promise<ApiResult<{ meeting: Meeting }>> {
    const result = id !== undefined && id !== null ? await api.updateMeeting(id, meeting) : await api.createMeeting(meeting);
    if (result.ok && isObject(result.meeting)) {
      const saved = result.meeting as Meeting;
      this.localChange(key, 'availability');
      const meetings = this.record(key).meetings;
      const at = meetings.findIndex((m) => m.id === saved.id);
      this.merge(key, { meetings: at >= 0 ? meetings.map((m, i) => (i === at ? saved : m)) : [...meetings, saved] });
    }
    return result as ApiResult<{ meeting: Meeting }>;
  }

  async removeMeeting(api: DataClient, key: string, id: string | number): Promise<ApiResult> {
    const result = await api.deleteMeeting(id);
    if (result.ok) {
      this.localChange(key, 'availability');
      this.merge(key, { meetings: this.record(key).meetings.filter((m) => m.id !== id) });
    }
    return result;
  }
}
