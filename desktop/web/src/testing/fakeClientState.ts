// The desktop bridge over a fake shell whose client state lives in a map, for the sync state's
// tests. Loads and saves can be held back (`hold`) to stage late answers, and every save is
// recorded in order.
import { buildNativeBridge, installBridge, loadNativeModules } from '../shell/bridge';
import { installFakeShell, type FakeShell, type Handler } from './fakeShell';

export interface FakeClientState {
  shell: FakeShell;
  records: Map<string, string>;
  saves: { key: string; value: string }[];
  // Loads of these keys reject (the bridge answers undefined).
  failingLoads: Set<string>;
  // Holds every later load and save until `release` is called.
  hold(): void;
  release(): void;
}

export async function installFakeClientState(handlers: Record<string, Handler> = {}): Promise<FakeClientState> {
  const records = new Map<string, string>();
  const saves: { key: string; value: string }[] = [];
  const failingLoads = new Set<string>();
  let gate: Promise<void> | null = null;
  let open: () => void = () => {};
  const waitGate = () => gate ?? Promise.resolve();
  const shell = installFakeShell({
    load_client_state: async ({ key }) => {
      await waitGate();
      if (failingLoads.has(key as string)) throw new Error('disk on fire');
      return records.get(key as string) ?? null;
    },
    save_client_state: async ({ key, value }) => {
      await waitGate();
      saves.push({ key: key as string, value: value as string });
      records.set(key as string, value as string);
      return null;
    },
    ...handlers,
  });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  return {
    shell,
    records,
    saves,
    failingLoads,
    hold() {
      gate = new Promise((resolve) => (open = resolve));
    },
    release() {
      gate = null;
      open();
    },
  };
}
