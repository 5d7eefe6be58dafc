// The two records a workspace shares with the command executor: the changelist (paths marked for
// add and delete) and the synced manifest (path -> the content hash last in step with the server).
// Both live under one scope key: project id, user name and workspace folder joined by "::".
import { STORAGE_KEYS, emptyMap, readStored, toMap, writeStored, type TextMap } from '../../shell/storage';

export interface Changelist {
  add: Set<string>;
  del: Set<string>;
  delFolders: Set<string>;
}

// path -> base hash (lower-case hex) or null when never in step.
export type Manifest = Map<string, string | null>;

export function scopeKey(projectId: string | null | undefined, username: string | null | undefined, folder: string): string {
  return `${projectId ?? ''}::${username ?? ''}::${folder.trim()}`;
}

export const changelistKey = (scope: string) => `changelist::${scope}`;
export const syncedKey = (scope: string) => `synced::${scope}`;

export function emptyChangelist(): Changelist {
  return { add: new Set(), del: new Set(), delFolders: new Set() };
}

export function copyChangelist(c: Changelist): Changelist {
  return { add: new Set(c.add), del: new Set(c.del), delFolders: new Set(c.delFolders) };
}

function paths(value: unknown): Set<string> {
  return new Set(Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : []);
}

// Missing arrays read as empty; anything that is not an object gives an empty record.
export function changelistFromJson(value: unknown): Changelist {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return emptyChangelist();
  const v = value as Record<string, unknown>;
  return { add: paths(v.add), del: paths(v.del), delFolders: paths(v.delFolders) };
}

export function changelistToJson(c: Changelist) {
  return { add: [...c.add], del: [...c.del], delFolders: [...c.delFolders] };
}

export function changelistText(c: Changelist): string {
  return JSON.stringify({ formatVersion: 1, ...changelistToJson(c) });
}

export function parseChangelist(text: string): Changelist {
  try {
    return changelistFromJson(JSON.parse(text));
  } catch {
    return emptyChangelist();
  }
}

// An object of path -> hash or null; the older list form reads as those paths with null.
export function manifestFromJson(value: unknown): Manifest {
  const out: Manifest = new Map();
  if (Array.isArray(value)) {
    for (const path of value) if (typeof path === 'string') out.set(path, null);
    return out;
  }
  if (!value || typeof value !== 'object') return out;
  for (const [path, hash] of Object.entries(value as Record<string, unknown>)) {
    out.set(path, typeof hash === 'string' ? hash : null);
  }
  return out;
}

export function manifestToJson(m: Manifest): Record<string, string | null> {
  const out = emptyMap<string | null>();
  for (const [path, hash] of m) out[path] = hash;
  return out;
}

export function manifestText(m: Manifest): string {
  return JSON.stringify(manifestToJson(m));
}

export function parseManifest(text: string): Manifest {
  try {
    return manifestFromJson(JSON.parse(text));
  } catch {
    return new Map();
  }
}

export function sameManifest(a: Manifest, b: Manifest): boolean {
  if (a.size !== b.size) return false;
  for (const [path, hash] of a) {
    if (!b.has(path) || b.get(path) !== hash) return false;
  }
  return true;
}

export function sameChangelist(a: Changelist, b: Changelist): boolean {
  const same = (x: Set<string>, y: Set<string>) => x.size === y.size && [...x].every((p) => y.has(p));
  return same(a.add, b.add) && same(a.del, b.del) && same(a.delFolders, b.delFolders);
}

// ---- the browser form: one local-storage object per record kind, keyed by scope ----

function browserEntries(key: string): TextMap<unknown> {
  return toMap<unknown>(readStored<object>(key, {}));
}

function writeBrowserEntry(key: string, scope: string, value: unknown): void {
  const all = browserEntries(key);
  all[scope] = value;
  writeStored(key, all);
}

export function browserChangelist(scope: string): Changelist {
  const all = browserEntries(STORAGE_KEYS.changelist);
  return changelistFromJson(Object.prototype.hasOwnProperty.call(all, scope) ? all[scope] : null);
}

export function browserManifest(scope: string): Manifest {
  const all = browserEntries(STORAGE_KEYS.synced);
  return manifestFromJson(Object.prototype.hasOwnProperty.call(all, scope) ? all[scope] : null);
}

export function writeBrowserChangelist(scope: string, c: Changelist): void {
  writeBrowserEntry(STORAGE_KEYS.changelist, scope, changelistToJson(c));
}

export function writeBrowserManifest(scope: string, m: Manifest): void {
  writeBrowserEntry(STORAGE_KEYS.synced, scope, manifestToJson(m));
}

export function changelistEmpty(c: Changelist): boolean {
  return c.add.size === 0 && c.del.size === 0 && c.delFolders.size === 0;
}
