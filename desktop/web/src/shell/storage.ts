// Everything the page keeps in local storage. Reads fall back, writes are best effort: a storage
// that throws (quota, privacy mode, no storage at all) never breaks the page.

export const STORAGE_KEYS = {
  serverPins: 'tsy-server-pins-v1',
  deviceId: 'tsy-device-id-v1',
  orgConnection: 'tsy-org-connection-v1',
  workspaces: 'tsy-workspaces-v1',
  lastProject: 'tsy-last-project-v1',
  settings: 'tsy-settings-v1',
  layout: 'tsy-layout-v1',
  activeWorkspace: 'tsy-active-workspace',
  changelist: 'tsy-changelist-v1',
  synced: 'tsy-synced-v1',
  answeredDeletions: 'tsy-answered-deletions-v1',
  warnedCheckouts: 'tsy-warned-checkouts-v1',
  warnedStale: 'tsy-warned-stale-v1',
} as const;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, text: string): void {
  try {
    storage()?.setItem(key, text);
  } catch {
    // A full or missing storage only loses the local copy.
  }
}

export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As for writes.
  }
}

type Kind = 'null' | 'array' | 'object' | 'string' | 'number' | 'boolean' | 'other';

function kindOf(value: unknown): Kind {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  switch (typeof value) {
    case 'object':
      return 'object';
    case 'string':
      return 'string';
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    default:
      return 'other';
  }
}

// The key's JSON value, or the fallback when the key is missing, empty, unparsable or holds a
// value of another kind than the fallback (a null fallback accepts any kind).
export function readStored<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (!text) return fallback;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (fallback !== null && kindOf(value) !== kindOf(fallback)) return fallback;
  return value as T;
}

export function writeStored(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

// Maps keyed by outside text (hosts, paths, project ids) have no prototype, so "__proto__" or
// "constructor" are ordinary keys.
export type TextMap<V> = Record<string, V>;

export function emptyMap<V>(): TextMap<V> {
  return Object.create(null) as TextMap<V>;
}

export function toMap<V>(value: unknown): TextMap<V> {
  const map = emptyMap<V>();
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    for (const key of Object.keys(value)) map[key] = (value as Record<string, V>)[key] as V;
  }
  return map;
}

export function ownValue<V>(map: TextMap<V>, key: string): V | undefined {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

// Keeps a local key and a native store in step at start-up: a native text wins, an empty native
// store (null) is seeded from the local copy, an absent or failed native side (undefined) changes
// nothing.
export async function syncFromNative(
  key: string,
  load: () => Promise<string | null | undefined>,
  push: (text: string) => Promise<unknown>,
): Promise<void> {
  let answer: string | null | undefined;
  try {
    answer = await load();
  } catch {
    answer = undefined;
  }
  if (typeof answer === 'string') {
    writeText(key, answer);
    return;
  }
  if (answer !== null) return;
  const local = readText(key);
  if (local === null) return;
  try {
    await push(local);
  } catch {
    // The local copy stays and is pushed again at the next start.
  }
}

// The local copy is written at once; the native write follows in a later microtask and may fail.
export function writeThrough(key: string, text: string, push: (text: string) => Promise<unknown>): void {
  writeText(key, text);
  Promise.resolve()
    .then(() => push(text))
    .catch(() => {});
}
