// The page's mirror of the native certificate-pin store, keyed by host key.
import { shellObject } from './native/shellObject';
import { STORAGE_KEYS, ownValue, readStored, syncFromNative, toMap, writeStored, type TextMap } from './storage';

// The address less surrounding blanks, a lower-case scheme and everything from the first "/";
// letter case and an explicit port stay as typed.
export function hostKey(address: string | null | undefined): string {
  let text = (address ?? '').trim();
  if (text.startsWith('https://')) text = text.slice('https://'.length);
  else if (text.startsWith('http://')) text = text.slice('http://'.length);
  const slash = text.indexOf('/');
  return slash === -1 ? text : text.slice(0, slash);
}

function readPins(): TextMap<string> {
  return toMap<string>(readStored<object>(STORAGE_KEYS.serverPins, {}));
}

export function getPin(address: string): string | null {
  const pin = ownValue(readPins(), hostKey(address));
  return typeof pin === 'string' ? pin : null;
}

// Native pin writes are not awaited: the local mirror is current at once, and a failed native
// write is repaired by the next start's sync.
function nativePinCall(command: string, args: Record<string, unknown>): void {
  const shell = shellObject();
  if (!shell) return;
  try {
    shell.invoke(command, args).catch(() => {});
  } catch {
    // As for a rejection.
  }
}

export function setPin(address: string, fingerprint: string): void {
  const host = hostKey(address);
  const pins = readPins();
  pins[host] = fingerprint;
  writeStored(STORAGE_KEYS.serverPins, pins);
  nativePinCall('pins_set', { host, fingerprint });
}

export function removePin(address: string): void {
  const host = hostKey(address);
  const pins = readPins();
  delete pins[host];
  writeStored(STORAGE_KEYS.serverPins, pins);
  nativePinCall('pins_remove', { host });
}

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// Start-up: a non-empty native store replaces the mirror; an empty one is seeded from the mirror.
export function syncPinsFromNative(invoke: Invoke | null): Promise<void> {
  return syncFromNative(
    STORAGE_KEYS.serverPins,
    async () => {
      if (!invoke) return undefined;
      let all: unknown;
      try {
        all = await invoke('pins_all');
      } catch {
        return undefined;
      }
      const map = toMap<unknown>(all);
      return Object.keys(map).length > 0 ? JSON.stringify(map) : null;
    },
    async (text) => {
      if (!invoke) return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        return;
      }
      const entries = Object.entries(toMap<unknown>(parsed));
      await Promise.all(
        entries.map(([host, fingerprint]) => invoke('pins_set', { host, fingerprint }).catch(() => {})),
      );
    },
  );
}
