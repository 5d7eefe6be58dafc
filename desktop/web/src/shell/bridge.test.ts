import { describe, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../testing/fakeShell';
import * as bridge from './bridge';
import { buildNativeBridge, installBridge, loadNativeModules, wrapFetchResponse } from './bridge';

async function desktop(handlers: Parameters<typeof installFakeShell>[0] = {}): Promise<FakeShell> {
  const shell = installFakeShell(handlers);
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  return shell;
}

describe('in a plain browser', () => {
  test.each<[string, () => Promise<unknown>, unknown]>([
    ['getDeviceName', () => bridge.getDeviceName(), 'this-device'],
    ['fetchServerCertificate', () => bridge.fetchServerCertificate('h'), null],
    ['trustProbeCa', () => bridge.trustProbeCa('h'), false],
    ['selectWorkspaceFolder', () => bridge.selectWorkspaceFolder(), null],
    [
      'readWorkspaceTree',
      () => bridge.readWorkspaceTree('/w'),
      { ok: false, error: 'Browsing local folders requires the desktop app.' },
    ],
    ['pullWorkspaceFiles', () => bridge.pullWorkspaceFiles({}), { ok: false, error: 'Syncing files requires the desktop app.' }],
    ['setWorkspaceWritable', () => bridge.setWorkspaceWritable({}), { ok: false, failed: [] }],
    ['deleteWorkspaceFiles', () => bridge.deleteWorkspaceFiles({}), { ok: false, failed: [] }],
    [
      'importWorkspacePaths',
      () => bridge.importWorkspacePaths({}),
      { ok: false, copied: [], collisions: [], skipped: [], errors: [] },
    ],
    ['createWorkspaceFolder', () => bridge.createWorkspaceFolder({}), { ok: false, error: 'Desktop app only.' }],
    [
      'runConsoleCommand',
      () => bridge.runConsoleCommand('status', {} as never),
      { ok: false, output: 'The console requires the desktop app.', changed: [] },
    ],
    [
      'runCommandStructured',
      () => bridge.runCommandStructured('status', {} as never),
      { ok: false, code: 1, human: 'This command requires the desktop app.', data: null, changed: [] },
    ],
    ['computeStatus', () => bridge.computeStatus({}), null],
    ['loadClientState', () => bridge.loadClientState('k'), undefined],
    ['saveClientState', () => bridge.saveClientState('k', 'v'), false],
    ['workspacesLoad', () => bridge.workspacesLoad(), null],
    ['workspacesSave', () => bridge.workspacesSave('{}'), false],
    ['saveSecret', () => bridge.saveSecret('a', 'b'), undefined],
    ['loadSecret', () => bridge.loadSecret('a'), null],
    ['deleteSecret', () => bridge.deleteSecret('a'), undefined],
    ['openPath', () => bridge.openPath('/x'), { ok: false, error: 'Desktop app only.' }],
    ['revealInFileManager', () => bridge.revealInFileManager('/x'), { ok: false, error: 'Desktop app only.' }],
  ])('%s answers its plain-browser value', async (_, call, expected) => {
    expect(await call()).toEqual(expected);
  });

  test('file drops give a no-op unsubscribe and there are no window controls', async () => {
    const stop = await bridge.onFileDrop(() => {});
    expect(() => stop()).not.toThrow();
    expect(bridge.windowControls()).toBeNull();
    expect(bridge.nativeBridge()).toBeNull();
  });
});

describe('inside the desktop', () => {
  test('a rejected pull folds into a result with empty lists and the rejection text', async () => {
    const shell = await desktop({ pull_workspace_files: () => Promise.reject('disk gone') });
    const result = await bridge.pullWorkspaceFiles({ folderPath: '/w' }, undefined, 'FP');
    expect(result).toEqual({ ok: false, error: 'disk gone', changed: [], created: [], dirsCreated: [], errors: [] });
    const [args] = shell.invoked('pull_workspace_files');
    expect(args).toMatchObject({ payload: { folderPath: '/w' }, pin: 'FP' });
    expect(JSON.parse(JSON.stringify(args!.onProgress))).toHaveProperty('channel');
  });

  test.each<[string, string, () => Promise<unknown>, unknown]>([
    ['readWorkspaceTree', 'read_workspace_tree', () => bridge.readWorkspaceTree('/w'), { ok: false, error: 'E' }],
    ['setWorkspaceWritable', 'set_workspace_writable', () => bridge.setWorkspaceWritable({}), { ok: false, error: 'E', failed: [] }],
    ['uploadWorkspaceFiles', 'upload_workspace_files', () => bridge.uploadWorkspaceFiles({}), { ok: false, error: 'E', results: [] }],
    [
      'importWorkspacePaths',
      'import_workspace_paths',
      () => bridge.importWorkspacePaths({}),
      { ok: false, error: 'E', copied: [], collisions: [], skipped: [], errors: [] },
    ],
    ['runConsoleCommand', 'run_console_command', () => bridge.runConsoleCommand('x', {} as never), { ok: false, output: 'E', changed: [] }],
    [
      'runCommandStructured',
      'run_command_structured',
      () => bridge.runCommandStructured('x', {} as never),
      { ok: false, code: 1, human: 'E', data: null, changed: [] },
    ],
    ['getDeviceName', 'get_device_name', () => bridge.getDeviceName(), 'this-device'],
    ['computeStatus', 'compute_status', () => bridge.computeStatus({}), null],
    ['loadClientState', 'load_client_state', () => bridge.loadClientState('k'), undefined],
    ['saveClientState', 'save_client_state', () => bridge.saveClientState('k', 'v'), false],
    ['workspacesLoad', 'workspaces_load', () => bridge.workspacesLoad(), null],
  ])('a rejected %s gives its fixed answer', async (_, command, call, expected) => {
    await desktop({ [command]: () => Promise.reject('E') });
    expect(await call()).toEqual(expected);
  });

  test.each<[string, () => Promise<unknown>]>([
    ['fetchServerCertificate', () => bridge.fetchServerCertificate('h')],
    ['trustProbeCa', () => bridge.trustProbeCa('h')],
    ['saveSecret', () => bridge.saveSecret('a', 'v')],
    ['loadSecret', () => bridge.loadSecret('a')],
    ['deleteSecret', () => bridge.deleteSecret('a')],
  ])('a rejected %s reaches the caller', async (_, call) => {
    await desktop({});
    await expect(call()).rejects.toMatch(/unknown command/);
  });

  test('loadClientState tells nothing stored (null) from no answer (undefined)', async () => {
    await desktop({ load_client_state: () => null });
    expect(await bridge.loadClientState('k')).toBeNull();
  });

  test('progress events reach the callback in order', async () => {
    const seen: unknown[] = [];
    await desktop({
      run_command_structured: (args) => {
        const ch = args.onProgress as { onmessage: (m: unknown) => void };
        ch.onmessage({ kind: 'pull', path: 'a', done: 1, total: 2, bytesDone: 1, bytesTotal: 2 });
        ch.onmessage({ kind: 'pull', path: 'b', done: 2, total: 2, bytesDone: 2, bytesTotal: 2 });
        return { ok: true, code: 0, human: 'done', data: null, changed: ['files'] };
      },
    });
    const result = await bridge.runCommandStructured('pull', {} as never, (event) => seen.push(event.path));
    expect(seen).toEqual(['a', 'b']);
    expect(result.changed).toEqual(['files']);
  });

  test('the folder dialog, the opener and the window controls go to the shell', async () => {
    const shell = await desktop({
      'dialog.openFolder': () => '/home/me/work',
      'opener.openPath': () => Promise.reject('not in a workspace'),
      'opener.revealItem': () => null,
      'window.isMaximized': () => true,
      'window.minimize': () => null,
    });
    expect(await bridge.selectWorkspaceFolder()).toBe('/home/me/work');
    expect(shell.calls.find((c) => c.kind === 'dialog')!.args).toMatchObject({
      title: 'Choose Workspace Folder',
      canCreateDirectories: true,
    });
    expect(await bridge.openPath('/etc/passwd')).toEqual({ ok: false, error: 'not in a workspace' });
    expect(await bridge.revealInFileManager('/w/a')).toEqual({ ok: true });
    expect(await bridge.windowControls()!.isMaximized()).toBe(true);
    await bridge.windowControls()!.minimize();
    shell.handlers['dialog.openFolder'] = () => ['/a', '/b'];
    expect(await bridge.selectWorkspaceFolder()).toBeNull();
  });

  test('drag events arrive in page coordinates, paths only with enter and drop', async () => {
    const shell = await desktop();
    vi.stubGlobal('devicePixelRatio', 2);
    const events: unknown[] = [];
    const stop = await bridge.onFileDrop((e) => events.push(e));
    shell.emit('drag', { type: 'enter', paths: ['/a'], x: 200, y: 100 });
    shell.emit('drag', { type: 'over', paths: ['/a'], x: 210, y: 110 });
    shell.emit('drag', { type: 'leave' });
    stop();
    shell.emit('drag', { type: 'drop', paths: ['/a'], x: 1, y: 1 });
    expect(events).toEqual([
      { type: 'enter', paths: ['/a'], x: 100, y: 50 },
      { type: 'over', x: 105, y: 55 },
      { type: 'leave' },
    ]);
    vi.unstubAllGlobals();
  });
});

describe('apiFetch', () => {
  test('sends bytes, the stored pin and the binary flag through pinned_fetch', async () => {
    localStorage.setItem('tsy-server-pins-v1', JSON.stringify({ 'srv:8443': 'AB:CD' }));
    const shell = await desktop({ pinned_fetch: () => ({ status: 200, body: 'AAEC', etag: '"v1"' }) });
    const response = await bridge.nativeBridge()!.apiFetch('https://srv:8443/api/avatars/me', {
      method: 'PUT',
      body: 'é',
      binary: true,
    });
    expect(shell.invoked('pinned_fetch')).toEqual([
      { method: 'PUT', url: 'https://srv:8443/api/avatars/me', headers: {}, body: [0xc3, 0xa9], pin: 'AB:CD', binary: true },
    ]);
    expect(await response.text()).toBe('AAEC');
    expect(response.headers.get('etag')).toBe('"v1"');
    expect(response.headers.get('ETag')).toBe('"v1"');
    expect(response.headers.get('content-type')).toBeNull();
  });

  test('defaults: GET, no body, no pin, not binary', async () => {
    const shell = await desktop({ pinned_fetch: () => ({ status: 204, body: '', etag: null }) });
    const response = await bridge.nativeBridge()!.apiFetch('https://other/api/server', { binary: 'yes' as never });
    expect(shell.invoked('pinned_fetch')[0]).toEqual({
      method: 'GET',
      url: 'https://other/api/server',
      headers: {},
      body: null,
      pin: null,
      binary: false,
    });
    expect(response.ok).toBe(true);
    expect(await response.json()).toEqual({});
  });

  test('the fetch-like answer: ok for 2xx only, JSON parse failures reject', async () => {
    const bad = wrapFetchResponse({ status: 502, body: '<html>', etag: null });
    expect(bad.ok).toBe(false);
    await expect(bad.json()).rejects.toThrow();
    expect(wrapFetchResponse({ status: 299, body: '{}', etag: null }).ok).toBe(true);
    expect(wrapFetchResponse({ status: 300, body: '{}', etag: null }).ok).toBe(false);
  });
});
