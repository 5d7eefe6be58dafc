// The three warnings of the sync state: files deleted on the server that this workspace still
// holds, a teammate's checkout of a file edited here, and local edits based on an old revision.
// Each is raised once per entry; the entries already raised live in local storage per scope.
import { STORAGE_KEYS, readStored, toMap, writeStored } from '../../shell/storage';
import { baseFacts, isEdited, lockIsMine, lockList, type LocalFile, type Locks, type Me, type ServerFile } from './facts';
import type { Manifest } from './records';

export type WarningStoreKey =
  | typeof STORAGE_KEYS.answeredDeletions
  | typeof STORAGE_KEYS.warnedCheckouts
  | typeof STORAGE_KEYS.warnedStale;

// The scope's entries of one store; a missing or unreadable value is empty.
export function readWarningStore(key: WarningStoreKey, scope: string): Set<string> {
  const all = toMap<unknown>(readStored<object>(key, {}));
  const list = Object.prototype.hasOwnProperty.call(all, scope) ? all[scope] : null;
  return new Set(Array.isArray(list) ? list.filter((e): e is string => typeof e === 'string') : []);
}

// Writes the store whole with the scope's entry replaced; storage failures are ignored.
export function writeWarningStore(key: WarningStoreKey, scope: string, entries: ReadonlySet<string>): void {
  const all = toMap<unknown>(readStored<object>(key, {}));
  all[scope] = [...entries];
  writeStored(key, all);
}

export const checkoutWarningKey = (path: string, lock: { username: string; deviceId: string }) =>
  `${path}::${lock.username}::${lock.deviceId}`;

export const staleWarningKey = (path: string, serverHash: string) => `${path}::${serverHash}`;

// Paths deleted on the server that still exist here: those of the previous server map gone from
// the new one, and those synced before (non-null base) that the server no longer has; less what
// is marked for delete, already answered or just submitted from this page.
export function deletionCandidates(input: {
  previous: Map<string, ServerFile> | null;
  server: Map<string, ServerFile>;
  manifest: Manifest;
  local: Map<string, LocalFile>;
  del: ReadonlySet<string>;
  answered: ReadonlySet<string>;
  recent: ReadonlySet<string>;
}): string[] {
  const { previous, server, manifest, local, del, answered, recent } = input;
  const out = new Set<string>();
  if (previous && previous.size > 0) {
    for (const path of previous.keys()) if (!server.has(path) && local.has(path)) out.add(path);
  }
  for (const [path, base] of manifest) {
    if (base !== null && local.has(path) && !server.has(path)) out.add(path);
  }
  return [...out].filter((p) => !del.has(p) && !answered.has(p) && !recent.has(p));
}

export interface CheckoutConflict {
  path: string;
  key: string;
  username: string;
}

// Locks of anyone but this user on this device (the same user's other device counts) on paths
// edited here, not yet warned about.
export function checkoutConflicts(input: {
  locks: Locks;
  me: Me;
  local: Map<string, LocalFile>;
  server: Map<string, ServerFile>;
  manifest: Manifest;
  del: ReadonlySet<string>;
  warned: ReadonlySet<string>;
}): CheckoutConflict[] {
  const { locks, me, local, server, manifest, del, warned } = input;
  const out: CheckoutConflict[] = [];
  const list = lockList(locks);
  for (let i = 0; i < list.paths.length; i++) {
    const path = list.paths[i]!;
    const lock = list.locks[i];
    if (!lock || lockIsMine(lock, me) || !isEdited(path, local, server, manifest, del)) continue;
    const key = checkoutWarningKey(path, lock);
    if (!warned.has(key)) out.push({ path, key, username: lock.username });
  }
  return out;
}

export interface StaleBase {
  path: string;
  key: string;
  note: string;
}

// Server files whose server, local and base hashes are all known and pairwise different, not
// marked for delete and not yet warned about for that server hash, in server order. Only files
// whose content is not their base can qualify (`baseFacts`), so those alone are looked at.
export function staleBases(input: {
  server: Map<string, ServerFile>;
  local: Map<string, LocalFile>;
  manifest: Manifest;
  del: ReadonlySet<string>;
  warned: ReadonlySet<string>;
}): StaleBase[] {
  const { server, local, manifest, del, warned } = input;
  const out: StaleBase[] = [];
  const facts = baseFacts(manifest, local);
  for (let i = 0; i < facts.unsynced.length; i++) {
    const path = facts.unsynced[i]!;
    const file = server.get(path);
    const theirs = file?.hash ?? null;
    const base = facts.unsyncedBases[i] ?? null;
    const mine = facts.unsyncedFiles[i]!.hash;
    if (theirs === null || base === null || base === theirs || mine === theirs || del.has(path)) continue;
    const key = staleWarningKey(path, theirs);
    if (warned.has(key)) continue;
    out.push({ path, key, note: file!.headRevision === null ? 'new revision' : `revision ${file!.headRevision}` });
  }
  if (out.length < 2) return out;
  // Listing order may differ from the server's.
  const place = new Map(out.map((stale, i) => [stale.path, i]));
  const ordered: StaleBase[] = [];
  for (const path of server.keys()) {
    const i = place.get(path);
    if (i !== undefined) ordered.push(out[i]!);
  }
  return ordered;
}

export const DELETED_ON_SERVER = {
  title: 'Files deleted on the server',
  text:
    'Another member deleted these files from the server, but you still have a copy on this device. Would you like ' +
    'to delete your local copies or save them?',
};

export const CHECKOUT_CONFLICT = {
  title: 'Your changes conflict with a checkout',
  text:
    'You have changes on these files, but they are not checked out to you and a teammate just checked them out — ' +
    'they are about to change files you edited. Back up your changes and revert the files, then re-apply your work ' +
    'after the lock is released. Make sure files are checked out before you edit them.',
  column: 'Checked out by',
};

export const STALE_BASE = {
  title: 'Your changes are based on an old revision',
  text:
    'A new revision of these files was submitted to the server, but you have local changes based on an older ' +
    'version — you will not be able to submit them as they are. Back up your changes, revert the files to get the ' +
    'new versions, then re-apply your work after checking them out.',
  column: 'Server now has',
};
