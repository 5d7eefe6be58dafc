// The session's local-storage records, read field by field: a field of the wrong kind counts as
// absent, so one bad value never throws away the rest or breaks the start.
import { STORAGE_KEYS, emptyMap, readStored, writeStored, type TextMap } from '../storage';
import type { OrgConnection } from './types';

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function readOrgConnection(): OrgConnection | null {
  const value = readStored<unknown>(STORAGE_KEYS.orgConnection, null);
  if (!isObject(value)) return null;
  const expires = value.rememberExpiresAt;
  return {
    ip: typeof value.ip === 'string' ? value.ip : '',
    username: typeof value.username === 'string' ? value.username : '',
    remember: value.remember === true,
    rememberExpiresAt: typeof expires === 'number' && Number.isFinite(expires) ? expires : null,
  };
}

export function writeOrgConnection(connection: OrgConnection): void {
  writeStored(STORAGE_KEYS.orgConnection, connection);
}

// A stored {text: text} map; entries whose value is not text are left out.
export function readTextMap(key: string): TextMap<string> {
  const value = readStored<unknown>(key, null);
  const map = emptyMap<string>();
  if (!isObject(value)) return map;
  for (const name of Object.keys(value)) {
    const entry = value[name];
    if (typeof entry === 'string') map[name] = entry;
  }
  return map;
}

export const readLastProjects = () => readTextMap(STORAGE_KEYS.lastProject);
export const readWorkspaces = () => readTextMap(STORAGE_KEYS.workspaces);

export function storeLastProject(baseUrl: string, projectId: string): void {
  const map = readLastProjects();
  map[baseUrl] = projectId;
  writeStored(STORAGE_KEYS.lastProject, map);
}

// The server's expiry of a remembered token in seconds since 1970, or null.
export function expirySeconds(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value > 1e11 ? Math.floor(value / 1000) : value;
  if (typeof value === 'string' && value.trim() !== '') {
    if (/^[0-9]+$/.test(value.trim())) return expirySeconds(Number(value.trim()));
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
  }
  return null;
}

// The native workspace registry's text as {project id: folder}; null for a registry without
// entries, undefined for an unreadable one.
export function registryFolders(text: string): TextMap<string> | null | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isObject(parsed)) return undefined;
  const workspaces = parsed.workspaces;
  if (workspaces === undefined || workspaces === null) return null;
  if (!isObject(workspaces)) return undefined;
  const map = emptyMap<string>();
  for (const id of Object.keys(workspaces)) {
    const entry = workspaces[id];
    map[id] = isObject(entry) && typeof entry.folder === 'string' ? entry.folder : '';
  }
  return Object.keys(map).length > 0 ? map : null;
}

export function registryText(
  folders: TextMap<string>,
  names: TextMap<string>,
  activeProject: string | null,
): string {
  const workspaces = emptyMap<{ name: string; folder: string }>();
  for (const id of Object.keys(folders)) workspaces[id] = { name: names[id] ?? '', folder: folders[id] ?? '' };
  return JSON.stringify({ formatVersion: 1, activeProject, workspaces });
}
