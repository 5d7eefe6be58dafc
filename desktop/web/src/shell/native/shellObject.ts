// The bridge object the desktop shell injects into the top frame before any page script runs
// (desktop/src/shell/bridge.js). Its presence is what makes the page a desktop page; the page's
// own native modules (core, window, webview, dialog, opener) wrap it.

export interface ShellChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
}

export type DragPayload = {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  x?: number;
  y?: number;
};

export interface ShellObject {
  platform?: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  window: {
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    close(): Promise<unknown>;
    isMaximized(): Promise<unknown>;
  };
  dialog: {
    openFolder(options: { title: string; recursive?: boolean; canCreateDirectories?: boolean }): Promise<unknown>;
  };
  opener: {
    openPath(path: string): Promise<unknown>;
    revealItem(path: string): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __TESSARY_BRIDGE__?: ShellObject;
  }
}

export function shellObject(): ShellObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__TESSARY_BRIDGE__;
}

export function requireShell(): ShellObject {
  const shell = shellObject();
  if (!shell) throw new Error('The desktop shell is not present.');
  return shell;
}

// Rejections from the shell are plain strings; anything else is turned into its text.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
