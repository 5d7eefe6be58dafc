// The current window's controls.
import { requireShell } from './shellObject';

export interface WindowHandle {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(callback: () => void): Promise<() => void>;
}

export function getCurrentWindow(): WindowHandle {
  const shell = requireShell();
  return {
    minimize: async () => void (await shell.window.minimize()),
    toggleMaximize: async () => void (await shell.window.toggleMaximize()),
    close: async () => void (await shell.window.close()),
    isMaximized: async () => (await shell.window.isMaximized()) === true,
    onResized: (callback) => shell.listen('resized', () => callback()),
  };
}
