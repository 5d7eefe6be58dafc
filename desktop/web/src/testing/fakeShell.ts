// A stand-in for the desktop shell's bridge object that records every call. Handlers answer
// commands; a handler that throws makes the command reject with the thrown text.
import type { ShellChannel, ShellObject } from '../shell/native/shellObject';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  kind: 'invoke' | 'window' | 'dialog' | 'opener' | 'listen';
  name: string;
  args: Record<string, unknown>;
}

export interface FakeShell extends ShellObject {
  calls: RecordedCall[];
  handlers: Record<string, Handler>;
  invoked(command: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
}

export function createFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const answer = (kind: RecordedCall['kind'], name: string, args: Record<string, unknown> = {}) => {
    calls.push({ kind, name, args });
    const handler = fake.handlers[kind === 'invoke' ? name : `${kind}.${name}`];
    if (!handler) return Promise.reject(`unknown command ${name}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  class Channel implements ShellChannel {
    static next = 1;
    readonly id = Channel.next++;
    onmessage: (message: unknown) => void;
    constructor(onmessage?: (message: unknown) => void) {
      this.onmessage = onmessage ?? (() => {});
    }
    toJSON() {
      return { channel: this.id };
    }
  }

  const fake: FakeShell = {
    platform: 'linux',
    calls,
    handlers,
    invoke: (command, args) => answer('invoke', command, args),
    Channel,
    listen: async (event, handler) => {
      calls.push({ kind: 'listen', name: event, args: {} });
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    window: {
      minimize: () => answer('window', 'minimize'),
      toggleMaximize: () => answer('window', 'toggleMaximize'),
      close: () => answer('window', 'close'),
      isMaximized: () => answer('window', 'isMaximized'),
    },
    dialog: {
      openFolder: (options) => answer('dialog', 'openFolder', options),
    },
    opener: {
      openPath: (path) => answer('opener', 'openPath', { path }),
      revealItem: (path) => answer('opener', 'revealItem', { path }),
    },
    invoked: (command) => calls.filter((c) => c.kind === 'invoke' && c.name === command).map((c) => c.args),
    emit: (event, payload) => {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  return fake;
}

// Installs the fake where the shell puts the real object; removed again after each test.
export function installFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const fake = createFakeShell(handlers);
  window.__TESSARY_BRIDGE__ = fake;
  return fake;
}

// Lets pending promise callbacks run.
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
