// Named native commands and progress channels.
import { requireShell, type ShellChannel } from './shellObject';

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return requireShell().invoke(command, args ?? {}) as Promise<T>;
}

// A new channel whose messages go to the handler, in the order the native side sent them.
export function channel(handler?: (message: unknown) => void): ShellChannel {
  const Channel = requireShell().Channel;
  return new Channel(handler ?? (() => {}));
}
