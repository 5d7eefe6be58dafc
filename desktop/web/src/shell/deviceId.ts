// This device's id, resolved once before the page mounts. The native identity file wins; the
// stored copy only seeds a device that has none yet.
import type { DeviceIdentity } from './records';
import { STORAGE_KEYS, readText, writeText } from './storage';

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export const UNKNOWN_DEVICE_ID = 'device-unknown';

export async function resolveDeviceId(invoke: Invoke | null): Promise<string> {
  const stored = readText(STORAGE_KEYS.deviceId);
  if (invoke) {
    try {
      const identity = (await invoke('get_device_identity', {
        fallbackId: stored || null,
        fallbackName: null,
      })) as DeviceIdentity;
      if (identity && typeof identity.deviceId === 'string' && identity.deviceId) {
        writeText(STORAGE_KEYS.deviceId, identity.deviceId);
        return identity.deviceId;
      }
    } catch {
      // Fall back on the stored id below.
    }
  }
  if (stored) return stored;
  try {
    const id = globalThis.crypto.randomUUID();
    writeText(STORAGE_KEYS.deviceId, id);
    // An id the storage did not keep would make this a new device at every start.
    if (readText(STORAGE_KEYS.deviceId) === id) return id;
  } catch {
    // No generator: the fixed id below.
  }
  return UNKNOWN_DEVICE_ID;
}
