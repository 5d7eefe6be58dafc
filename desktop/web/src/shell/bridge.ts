// The page's one road to native code. Inside the desktop every operation forwards to the shell;
// in a plain browser it answers its fixed plain-browser value at once. Failures of the native side
// become the fixed answers of each operation, so callers never see an exception except where an
// operation passes the rejection on (certificates, the CA probe, secrets).
import type * as CoreModule from './native/core';
import type * as DialogModule from './native/dialog';
import type * as OpenerModule from './native/opener';
import type * as WebviewModule from './native/webview';
import type * as WindowModule from './native/window';
import { errorText } from './native/shellObject';
import type { Platform } from './platform';
import { getPin } from './pins';
import type {
  CertInfo,
  CommandOutputDto,
  ComputeStatusResponse,
  ConsoleCtx,
  ConsoleResult,
  CreateFolderResult,
  FailedResult,
  FetchResponse,
  FileDropEvent,
  ImportOutcome,
  ProgressCallback,
  PullResult,
  TreeResult,
  UploadResult,
} from './records';

export interface NativeModules {
  core: typeof CoreModule;
  window: typeof WindowModule;
  webview: typeof WebviewModule;
  dialog: typeof DialogModule;
  opener: typeof OpenerModule;
}

export function loadNativeModules(): Promise<NativeModules> {
  return Promise.all([
    import('./native/core'),
    import('./native/window'),
    import('./native/webview'),
    import('./native/dialog'),
    import('./native/opener'),
  ]).then(([core, window, webview, dialog, opener]) => ({ core, window, webview, dialog, opener }));
}

export interface FetchLikeResponse {
  ok: boolean;
  status: number;
  headers: { get(name: string): string | null };
  json(): Promise<unknown>;
  text(): Promise<string>;
}

export interface ApiFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | ArrayBuffer | ArrayBufferView | null;
  binary?: boolean;
}

export interface WindowControls {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(callback: () => void): Promise<() => void>;
}

type Payload = Record<string, unknown>;

export interface NativeBridge {
  isDesktop: true;
  platform: Platform | null;
  invoke<T = unknown>(command: string, args?: Payload): Promise<T>;
  apiFetch(url: string, init?: ApiFetchInit): Promise<FetchLikeResponse>;
  getDeviceName(): Promise<string>;
  fetchServerCertificate(host: string): Promise<CertInfo>;
  trustProbeCa(host: string): Promise<boolean>;
  selectWorkspaceFolder(): Promise<string | null>;
  readWorkspaceTree(folderPath: string, options?: Payload | null): Promise<TreeResult>;
  pullWorkspaceFiles(payload: Payload, onProgress?: ProgressCallback, pin?: string | null): Promise<PullResult>;
  uploadWorkspaceFiles(payload: Payload, onProgress?: ProgressCallback, pin?: string | null): Promise<UploadResult>;
  setWorkspaceWritable(payload: Payload): Promise<FailedResult>;
  deleteWorkspaceFiles(payload: Payload): Promise<FailedResult>;
  importWorkspacePaths(payload: Payload): Promise<ImportOutcome>;
  createWorkspaceFolder(payload: Payload): Promise<CreateFolderResult>;
  runConsoleCommand(line: string, ctx: ConsoleCtx): Promise<ConsoleResult>;
  runCommandStructured(line: string, ctx: ConsoleCtx, onProgress?: ProgressCallback): Promise<CommandOutputDto>;
  computeStatus(inputs: Payload): Promise<ComputeStatusResponse | null>;
  loadClientState(key: string): Promise<string | null | undefined>;
  saveClientState(key: string, value: string): Promise<boolean>;
  workspacesLoad(): Promise<string | null>;
  workspacesSave(value: string): Promise<boolean>;
  saveSecret(account: string, value: string): Promise<void>;
  loadSecret(account: string): Promise<string | null>;
  deleteSecret(account: string): Promise<void>;
  openPath(path: string): Promise<{ ok: boolean; error?: string }>;
  revealInFileManager(path: string): Promise<{ ok: boolean; error?: string }>;
  onFileDrop(callback: (event: FileDropEvent) => void): Promise<() => void>;
  windowControls: WindowControls;
}

// A rejection folded into a result record over the operation's empty lists.
function folded<T>(defaults: object) {
  return (error: unknown) => ({ ...defaults, ok: false, error: errorText(error) }) as T;
}

function bodyBytes(body: ApiFetchInit['body']): number[] | null {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return Array.from(new TextEncoder().encode(body));
  if (body instanceof ArrayBuffer) return Array.from(new Uint8Array(body));
  return Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength));
}

export function wrapFetchResponse(response: FetchResponse): FetchLikeResponse {
  return {
    ok: response.status >= 200 && response.status <= 299,
    status: response.status,
    headers: { get: (name) => (name.toLowerCase() === 'etag' ? (response.etag ?? null) : null) },
    json: async () => (response.body === '' ? {} : JSON.parse(response.body)),
    text: async () => response.body,
  };
}

export function buildNativeBridge(modules: NativeModules, platform: Platform | null): NativeBridge {
  const { core, dialog, opener, webview } = modules;
  const win = modules.window.getCurrentWindow();
  const invoke = core.invoke;
  const progress = (callback?: ProgressCallback) =>
    core.channel(callback ? (message) => callback(message as Parameters<ProgressCallback>[0]) : undefined);
  const opened = (run: Promise<void>) =>
    run.then(
      () => ({ ok: true }),
      (error: unknown) => ({ ok: false, error: errorText(error) }),
    );

  return {
    isDesktop: true,
    platform,
    invoke,
    apiFetch: async (url, init = {}) => {
      const response = await invoke<FetchResponse>('pinned_fetch', {
        method: init.method ?? 'GET',
        url,
        headers: init.headers ?? {},
        body: bodyBytes(init.body),
        pin: getPin(url),
        binary: init.binary === true,
      });
      return wrapFetchResponse(response);
    },
    getDeviceName: () => invoke<string>('get_device_name').catch(() => 'this-device'),
    fetchServerCertificate: (host) => invoke<CertInfo>('fetch_server_certificate', { host }),
    trustProbeCa: (host) => invoke<boolean>('trust_probe_ca', { host }),
    selectWorkspaceFolder: () =>
      dialog.openFolderDialog('Choose Workspace Folder').then(
        (answer) => (typeof answer === 'string' ? answer : null),
        () => null,
      ),
    readWorkspaceTree: (folderPath, options = null) =>
      invoke<TreeResult>('read_workspace_tree', { folderPath, options }).catch(folded<TreeResult>({})),
    pullWorkspaceFiles: (payload, onProgress, pin = null) =>
      invoke<PullResult>('pull_workspace_files', { payload, onProgress: progress(onProgress), pin }).catch(
        folded<PullResult>({ changed: [], created: [], dirsCreated: [], errors: [] }),
      ),
    uploadWorkspaceFiles: (payload, onProgress, pin = null) =>
      invoke<UploadResult>('upload_workspace_files', { payload, onProgress: progress(onProgress), pin }).catch(
        folded<UploadResult>({ results: [] }),
      ),
    setWorkspaceWritable: (payload) =>
      invoke<FailedResult>('set_workspace_writable', { payload }).catch(folded<FailedResult>({ failed: [] })),
    deleteWorkspaceFiles: (payload) =>
      invoke<FailedResult>('delete_workspace_files', { payload }).catch(folded<FailedResult>({ failed: [] })),
    importWorkspacePaths: (payload) =>
      invoke<ImportOutcome>('import_workspace_paths', { payload }).catch(
        folded<ImportOutcome>({ copied: [], collisions: [], skipped: [], errors: [] }),
      ),
    createWorkspaceFolder: (payload) =>
      invoke<CreateFolderResult>('create_workspace_folder', { payload }).catch(folded<CreateFolderResult>({})),
    runConsoleCommand: (line, ctx) =>
      invoke<ConsoleResult>('run_console_command', { line, ctx }).catch((error: unknown) => ({
        ok: false,
        output: errorText(error),
        changed: [],
      })),
    runCommandStructured: (line, ctx, onProgress) =>
      invoke<CommandOutputDto>('run_command_structured', { line, ctx, onProgress: progress(onProgress) }).catch(
        (error: unknown) => ({ ok: false, code: 1, human: errorText(error), data: null, changed: [] }),
      ),
    computeStatus: (inputs) => invoke<ComputeStatusResponse>('compute_status', { inputs }).catch(() => null),
    loadClientState: (key) => invoke<string | null>('load_client_state', { key }).catch(() => undefined),
    saveClientState: (key, value) => invoke('save_client_state', { key, value }).then(() => true, () => false),
    workspacesLoad: () => invoke<string>('workspaces_load').catch(() => null),
    workspacesSave: (value) => invoke('workspaces_save', { value }).then(() => true, () => false),
    saveSecret: async (account, value) => void (await invoke('save_secret', { account, value })),
    loadSecret: (account) => invoke<string | null>('load_secret', { account }),
    deleteSecret: async (account) => void (await invoke('delete_secret', { account })),
    openPath: (path) => opened(opener.openPath(path)),
    revealInFileManager: (path) => opened(opener.revealItem(path)),
    onFileDrop: (callback) =>
      webview.onDragDropEvent((event) => {
        const ratio = globalThis.devicePixelRatio || 1;
        const out: FileDropEvent = { type: event.type };
        if (event.type === 'enter' || event.type === 'drop') out.paths = event.paths ?? [];
        if (typeof event.x === 'number' && typeof event.y === 'number') {
          out.x = event.x / ratio;
          out.y = event.y / ratio;
        }
        callback(out);
      }),
    windowControls: {
      minimize: () => win.minimize(),
      toggleMaximize: () => win.toggleMaximize(),
      close: () => win.close(),
      isMaximized: () => win.isMaximized(),
      onResized: (callback) => win.onResized(callback),
    },
  };
}

// The bridge of this page, settled during the page start; null in a plain browser.
let current: NativeBridge | null = null;

export function installBridge(bridge: NativeBridge | null): void {
  current = bridge;
}

export function nativeBridge(): NativeBridge | null {
  return current;
}

const plain = <T>(value: T) => Promise.resolve(value);

export const getDeviceName = () => current?.getDeviceName() ?? plain('this-device');
export const fetchServerCertificate = (host: string) =>
  current ? current.fetchServerCertificate(host) : plain<CertInfo | null>(null);
export const trustProbeCa = (host: string) => current?.trustProbeCa(host) ?? plain(false);
export const selectWorkspaceFolder = () => current?.selectWorkspaceFolder() ?? plain<string | null>(null);
export const readWorkspaceTree = (folderPath: string, options?: Payload | null) =>
  current?.readWorkspaceTree(folderPath, options) ??
  plain<TreeResult>({ ok: false, error: 'Browsing local folders requires the desktop app.' });
export const pullWorkspaceFiles = (payload: Payload, onProgress?: ProgressCallback, pin?: string | null) =>
  current?.pullWorkspaceFiles(payload, onProgress, pin) ??
  plain({ ok: false, error: 'Syncing files requires the desktop app.' } as PullResult);
export const uploadWorkspaceFiles = (payload: Payload, onProgress?: ProgressCallback, pin?: string | null) =>
  current?.uploadWorkspaceFiles(payload, onProgress, pin) ??
  plain<UploadResult>({ ok: false, error: 'Desktop app only.', results: [] });
export const setWorkspaceWritable = (payload: Payload) =>
  current?.setWorkspaceWritable(payload) ?? plain<FailedResult>({ ok: false, failed: [] });
export const deleteWorkspaceFiles = (payload: Payload) =>
  current?.deleteWorkspaceFiles(payload) ?? plain<FailedResult>({ ok: false, failed: [] });
export const importWorkspacePaths = (payload: Payload) =>
  current?.importWorkspacePaths(payload) ??
  plain<ImportOutcome>({ ok: false, copied: [], collisions: [], skipped: [], errors: [] });
export const createWorkspaceFolder = (payload: Payload) =>
  current?.createWorkspaceFolder(payload) ?? plain<CreateFolderResult>({ ok: false, error: 'Desktop app only.' });
export const runConsoleCommand = (line: string, ctx: ConsoleCtx) =>
  current?.runConsoleCommand(line, ctx) ??
  plain<ConsoleResult>({ ok: false, output: 'The console requires the desktop app.', changed: [] });
export const runCommandStructured = (line: string, ctx: ConsoleCtx, onProgress?: ProgressCallback) =>
  current?.runCommandStructured(line, ctx, onProgress) ??
  plain<CommandOutputDto>({
    ok: false,
    code: 1,
    human: 'This command requires the desktop app.',
    data: null,
    changed: [],
  });
export const computeStatus = (inputs: Payload) =>
  current?.computeStatus(inputs) ?? plain<ComputeStatusResponse | null>(null);
export const loadClientState = (key: string) =>
  current?.loadClientState(key) ?? plain<string | null | undefined>(undefined);
export const saveClientState = (key: string, value: string) => current?.saveClientState(key, value) ?? plain(false);
export const workspacesLoad = () => current?.workspacesLoad() ?? plain<string | null>(null);
export const workspacesSave = (value: string) => current?.workspacesSave(value) ?? plain(false);
export const saveSecret = (account: string, value: string) =>
  current?.saveSecret(account, value) ?? plain<void>(undefined);
export const loadSecret = (account: string) => current?.loadSecret(account) ?? plain<string | null>(null);
export const deleteSecret = (account: string) => current?.deleteSecret(account) ?? plain<void>(undefined);
export const openPath = (path: string) =>
  current?.openPath(path) ?? plain<{ ok: boolean; error?: string }>({ ok: false, error: 'Desktop app only.' });
export const revealInFileManager = (path: string) =>
  current?.revealInFileManager(path) ??
  plain<{ ok: boolean; error?: string }>({ ok: false, error: 'Desktop app only.' });
export const onFileDrop = (callback: (event: FileDropEvent) => void) =>
  current?.onFileDrop(callback) ?? plain<() => void>(() => {});
export const windowControls = (): WindowControls | null => current?.windowControls ?? null;
