// The file facts the sync state and the repository actions reason about, and the predicates on one
// path. All paths are relative to the repository root, "/"-separated, without a leading slash.
import type { Changelist, Manifest } from './records';

export interface LocalFile {
  hash: string | null;
  writable: boolean | null;
  sizeBytes: number;
}

export interface ServerFile {
  hash: string | null;
  sizeBytes: number;
  headRevision: number | null;
}

export interface LockInfo {
  username: string;
  deviceId: string;
  deviceName: string;
}

export type Locks = Record<string, LockInfo>;

export interface Me {
  username: string;
  deviceId: string;
}

export interface LocalFacts {
  files: Map<string, LocalFile>;
  // Folders the listing could not read: what lies below them is unknown, not absent.
  unreadable: Set<string>;
}

interface ListingNode {
  name?: unknown;
  type?: unknown;
  hash?: unknown;
  writable?: unknown;
  sizeBytes?: unknown;
  children?: unknown;
  unreadable?: unknown;
}

// The workspace listing (the tree command's `children`) flattened to files by path.
export function flattenListing(children: unknown): LocalFacts {
  const files = new Map<string, LocalFile>();
  const unreadable = new Set<string>();
  const walk = (nodes: unknown, prefix: string) => {
    if (!Array.isArray(nodes)) return;
    for (const raw of nodes as ListingNode[]) {
      if (!raw || typeof raw.name !== 'string') continue;
      const path = prefix + raw.name;
      if (raw.type === 'folder' || raw.type === 'dir') {
        if (raw.unreadable === true) unreadable.add(path);
        walk(raw.children, `${path}/`);
      } else {
        files.set(path, {
          hash: typeof raw.hash === 'string' ? raw.hash : null,
          writable: typeof raw.writable === 'boolean' ? raw.writable : null,
          sizeBytes: typeof raw.sizeBytes === 'number' ? raw.sizeBytes : 0,
        });
      }
    }
  };
  walk(children, '');
  return { files, unreadable };
}

// The answer's `serverFiles` object as a map. Records of the expected shape are kept as they
// are (a 100,000-file answer makes no copies); others are read field by field.
export function serverFilesFrom(value: unknown): Map<string, ServerFile> {
  const out = new Map<string, ServerFile>();
  if (!value || typeof value !== 'object') return out;
  const all = value as Record<string, Record<string, unknown> | null>;
  for (const path in all) {
    if (!Object.prototype.hasOwnProperty.call(all, path)) continue;
    const raw = all[path];
    if (!raw || typeof raw !== 'object') continue;
    const { hash, sizeBytes, headRevision } = raw;
    if (
      (typeof hash === 'string' || hash === null) &&
      typeof sizeBytes === 'number' &&
      (typeof headRevision === 'number' || headRevision === null)
    ) {
      out.set(path, raw as unknown as ServerFile);
      continue;
    }
    out.set(path, {
      hash: typeof hash === 'string' ? hash : null,
      sizeBytes: typeof sizeBytes === 'number' ? sizeBytes : 0,
      headRevision: typeof headRevision === 'number' ? headRevision : null,
    });
  }
  return out;
}

// Whether the path lies below one of the folders (a folder is not below itself).
export function underAny(path: string, folders: ReadonlySet<string>): boolean {
  if (folders.size === 0) return false;
  for (let slash = path.indexOf('/'); slash !== -1; slash = path.indexOf('/', slash + 1)) {
    if (folders.has(path.slice(0, slash))) return true;
  }
  return false;
}

export function lockIsMine(lock: LockInfo | undefined, me: Me | null): boolean {
  if (!lock || !me || lock.deviceId !== me.deviceId) return false;
  // Watchers ask this of every lock of a large table: the names are folded only when they differ.
  return lock.username === me.username || lock.username.toLowerCase() === me.username.toLowerCase();
}

// The locked paths of a lock table with each one's lock at the same index, listed once per table
// (a table is replaced, never changed): the watchers that walk the locks share one listing of a
// large table rather than each looking every path up in it.
export interface LockList {
  paths: string[];
  locks: (LockInfo | undefined)[];
}

const lockListCache = new WeakMap<Locks, LockList>();

export function lockList(locks: Locks): LockList {
  let list = lockListCache.get(locks);
  if (!list) lockListCache.set(locks, (list = { paths: Object.keys(locks), locks: Object.values(locks) }));
  return list;
}

export const isMine = (path: string, locks: Locks, me: Me | null) =>
  lockIsMine(Object.prototype.hasOwnProperty.call(locks, path) ? locks[path] : undefined, me);

// Local and server hashes known, not marked for delete, the content differs from the server's
// and from the base it was synced at.
export function isEdited(
  path: string,
  local: Map<string, LocalFile>,
  server: Map<string, ServerFile>,
  manifest: Manifest,
  del: ReadonlySet<string>,
): boolean {
  const mine = local.get(path)?.hash ?? null;
  const theirs = server.get(path)?.hash ?? null;
  if (mine === null || theirs === null || del.has(path) || mine === theirs) return false;
  const base = manifest.get(path) ?? null;
  return base === null || base !== mine;
}

export function differs(path: string, local: Map<string, LocalFile>, server: Map<string, ServerFile>): boolean {
  const l = local.get(path);
  const s = server.get(path);
  return !!l && !!s && l.hash !== s.hash;
}

// Whether restoring the server's copy over the path would destroy local work. The command
// executor skips files it could not hash; `unhashedCounts` makes the page's stricter callers
// (rollback, which cannot ask -f) count such a file as changed.
export function hasRealLocalChanges(
  path: string,
  local: Map<string, LocalFile>,
  server: Map<string, ServerFile>,
  manifest: Manifest,
  options: { unhashedCounts?: boolean } = {},
): boolean {
  const file = local.get(path);
  if (!file) return false;
  if (file.hash === null) return options.unhashedCounts === true;
  const serverHash = server.get(path)?.hash ?? null;
  if (serverHash !== null && serverHash === file.hash) return false;
  const base = manifest.get(path) ?? null;
  if (base === null) return true;
  return file.hash !== base;
}

// ---- manifest upkeep -------------------------------------------------------------------------

// What the manifest upkeep and the stale-base watcher ask of every listed file, in one pass per
// manifest and listing (both are replaced, never changed): whether every listed file has a
// manifest entry, and the listed files whose known content is not their base (no base, or another
// hash), in listing order. Usually few files differ, so the askers then look at those alone, with
// each one's listing record and base (undefined without an entry) at the same index, so they need
// not look them up again.
export interface BaseFacts {
  covered: boolean;
  unsynced: string[];
  unsyncedFiles: LocalFile[];
  unsyncedBases: (string | null | undefined)[];
}

const baseFactsCache = new WeakMap<Manifest, WeakMap<Map<string, LocalFile>, BaseFacts>>();

export function baseFacts(manifest: Manifest, local: Map<string, LocalFile>): BaseFacts {
  let byListing = baseFactsCache.get(manifest);
  const known = byListing?.get(local);
  if (known) return known;
  let covered = true;
  const unsynced: string[] = [];
  const unsyncedFiles: LocalFile[] = [];
  const unsyncedBases: (string | null | undefined)[] = [];
  // The manifest is usually written in listing order, so it is walked alongside the listing: a
  // lookup by path in a large map costs several times a step. Once the two part ways, paths are
  // looked up.
  const entryPaths = manifest.keys();
  const entryBases = manifest.values();
  let inStep = true;
  const files = local.values();
  for (const path of local.keys()) {
    const file = files.next().value!;
    let base: string | null | undefined;
    if (inStep && entryPaths.next().value === path) base = entryBases.next().value;
    else {
      inStep = false;
      base = manifest.get(path);
    }
    if (base === undefined) covered = false;
    if (file.hash !== null && base !== file.hash) {
      unsynced.push(path);
      unsyncedFiles.push(file);
      unsyncedBases.push(base);
    }
  }
  const facts = { covered, unsynced, unsyncedFiles, unsyncedBases };
  if (!byListing) baseFactsCache.set(manifest, (byListing = new WeakMap()));
  byListing.set(local, facts);
  return facts;
}

// Manifest paths gone from the listing: those on the server and not yet marked go to `del`, and
// every one leaves `add`. Paths below an unreadable folder are unknown, not gone; and a listing
// without a single file while the manifest has entries (an empty mount point, a folder swapped
// out) marks nothing, so it can never turn into a submit that deletes the project.
export function missingPaths(manifest: Manifest, local: LocalFacts): string[] {
  if (manifest.size === 0) return [];
  if (local.files.size === 0) return [];
  // Every listed file has an entry and there are as many entries: none is missing.
  if (manifest.size === local.files.size && baseFacts(manifest, local.files).covered) return [];
  const out: string[] = [];
  for (const path of manifest.keys()) {
    if (!local.files.has(path) && !underAny(path, local.unreadable)) out.push(path);
  }
  return out;
}

export interface DeletionMarks {
  markDel: string[];
  unAdd: string[];
}

export function deletionMarks(missing: readonly string[], server: Map<string, ServerFile>, changelist: Changelist): DeletionMarks {
  const markDel: string[] = [];
  const unAdd: string[] = [];
  for (const path of missing) {
    if (server.has(path) && !changelist.del.has(path)) markDel.push(path);
    if (changelist.add.has(path)) unAdd.push(path);
  }
  return { markDel, unAdd };
}

// The changelist edit of the marks, applied to whatever record is current; null when it changes
// nothing there.
export function applyDeletionMarks(c: Changelist, marks: DeletionMarks): Changelist | null {
  const toDel = marks.markDel.filter((p) => !c.del.has(p));
  const toUnadd = marks.unAdd.filter((p) => c.add.has(p));
  if (toDel.length === 0 && toUnadd.length === 0) return null;
  const add = new Set(c.add);
  for (const p of toUnadd) add.delete(p);
  const del = new Set(c.del);
  for (const p of toDel) del.add(p);
  return { add, del, delFolders: new Set(c.delFolders) };
}

// One entry per local file: the server hash when local and server agree, else the old entry,
// else null. Paths no longer local drop out, except below unreadable folders. Null when the
// result equals the old manifest (or the listing is empty while the manifest is not).
export function nextManifest(old: Manifest, local: LocalFacts, server: Map<string, ServerFile>): Manifest | null {
  if (local.files.size === 0 && old.size > 0) return null;
  const wanted = (path: string, file: LocalFile): string | null => {
    const serverHash = server.get(path)?.hash ?? null;
    if (file.hash !== null && serverHash !== null && file.hash === serverHash) return serverHash;
    return old.get(path) ?? null;
  };
  // Most calls change nothing: find that out from the files that differ from their base.
  const facts = baseFacts(old, local.files);
  let changed = !facts.covered;
  for (let i = 0; !changed && i < facts.unsynced.length; i++) {
    const serverHash = server.get(facts.unsynced[i]!)?.hash ?? null;
    if (serverHash !== null && serverHash === facts.unsyncedFiles[i]!.hash) changed = true;
  }
  if (!changed) {
    const extra = old.size - local.files.size;
    if (extra === 0) return null;
    let kept = 0;
    if (local.unreadable.size > 0) {
      for (const path of old.keys()) if (!local.files.has(path) && underAny(path, local.unreadable)) kept += 1;
    }
    if (kept === extra) return null;
  }
  const next: Manifest = new Map();
  for (const [path, file] of local.files) next.set(path, wanted(path, file));
  if (local.unreadable.size > 0) {
    for (const [path, hash] of old) {
      if (!next.has(path) && underAny(path, local.unreadable)) next.set(path, hash);
    }
  }
  return next;
}

// Sets each path's base to its server hash (paths without one are skipped); null when nothing
// changes.
export function withBaseHashes(old: Manifest, paths: Iterable<string>, server: Map<string, ServerFile>): Manifest | null {
  let next: Manifest | null = null;
  for (const path of paths) {
    const hash = server.get(path)?.hash ?? null;
    if (hash === null || old.get(path) === hash) continue;
    next ??= new Map(old);
    next.set(path, hash);
  }
  return next;
}

// ---- read-only flags -------------------------------------------------------------------------

// The listed files that are writable, in listing order: once per listing (a listing is replaced,
// never changed), so a lock change looks at these and at the locks rather than at every file.
const writableCache = new WeakMap<Map<string, LocalFile>, string[]>();

function writablePaths(local: Map<string, LocalFile>): string[] {
  let paths = writableCache.get(local);
  if (!paths) {
    const found: string[] = [];
    const files = local.values();
    for (const path of local.keys()) if (files.next().value!.writable === true) found.push(path);
    writableCache.set(local, (paths = found));
  }
  return paths;
}

// Files on disk and on the server whose write bit disagrees with the rule: writable exactly when
// checked out here, or always with unchecked edits allowed. Local-only files are never touched.
// Without unchecked edits only writable files and files locked here can disagree; those to make
// writable come in the locks' order.
export function writableFixes(
  local: Map<string, LocalFile>,
  server: Map<string, ServerFile>,
  locks: Locks,
  me: Me | null,
  allowUncheckedEdits: boolean,
): { makeReadOnly: string[]; makeWritable: string[] } {
  const makeReadOnly: string[] = [];
  const makeWritable: string[] = [];
  if (allowUncheckedEdits) {
    local.forEach((file, path) => {
      if (file.writable === false && server.has(path)) makeWritable.push(path);
    });
    return { makeReadOnly, makeWritable };
  }
  const list = lockList(locks);
  for (let i = 0; i < list.paths.length; i++) {
    const path = list.paths[i]!;
    if (lockIsMine(list.locks[i], me) && local.get(path)?.writable === false && server.has(path)) makeWritable.push(path);
  }
  // Writable files are few (those checked out here), so each is looked up in the locks.
  for (const path of writablePaths(local)) {
    if (!isMine(path, locks, me) && server.has(path)) makeReadOnly.push(path);
  }
  return { makeReadOnly, makeWritable };
}
