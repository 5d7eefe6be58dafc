import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../shell/storage';
import { installFakeClientState, type FakeClientState } from '../../testing/fakeClientState';
import { flush } from '../../testing/fakeShell';
import { changelistKey, parseChangelist, parseManifest, scopeKey, syncedKey } from './records';
import { syncSignal } from './syncSignal';
import { transferStore } from './transferStore';
import { useWorkspaceSync, type SyncInputs } from './useWorkspaceSync';

type Node = { name: string; type: 'file' | 'folder'; hash?: string; writable?: boolean; headRevision?: number; children?: Node[] };
const file = (name: string, hash: string, extra: Partial<Node> = {}): Node => ({ name, type: 'file', hash, writable: false, ...extra });

function flat(nodes: Node[] | undefined, prefix = '', out = new Map<string, Node>()) {
  for (const n of nodes ?? []) {
    if (n.type === 'folder') flat(n.children, `${prefix}${n.name}/`, out);
    else out.set(prefix + n.name, n);
  }
  return out;
}

// A small stand-in for the native status computation: enough statuses to tell the cases apart.
function computeStatus({ inputs }: Record<string, unknown>) {
  const i = inputs as { depotTree: { children: Node[] }; localChildren: Node[]; changelist: { add: string[]; del: string[] } };
  const server = flat(i.depotTree.children);
  const local = flat(i.localChildren);
  const statuses: { path: string; status: string; detail: unknown }[] = [];
  for (const [path, n] of local) {
    if (i.changelist.add.includes(path)) statuses.push({ path, status: 'markedForAdd', detail: null });
    else if (!server.has(path)) statuses.push({ path, status: 'notAdded', detail: null });
    else if (server.get(path)!.hash !== n.hash) statuses.push({ path, status: 'modified', detail: null });
  }
  for (const path of i.changelist.del) statuses.push({ path, status: 'markedForDelete', detail: null });
  const serverFiles: Record<string, unknown> = {};
  for (const [path, n] of server) serverFiles[path] = { hash: n.hash, sizeBytes: 1, headRevision: n.headRevision ?? 1 };
  return { statuses, serverFiles, vanished: [] };
}

const me = { projectId: 'p1', username: 'ann', deviceId: 'd1', workspacePath: '/w' };
const scope = scopeKey('p1', 'ann', '/w');

function inputs(over: Partial<SyncInputs> & { log?: { type: string; text: string }[] } = {}): SyncInputs {
  const log = over.log ?? [];
  return {
    ...me,
    localListing: { children: [file('a.txt', 'ha'), file('b.txt', 'hb')] },
    depotTree: { children: [file('a.txt', 'ha'), file('b.txt', 'hb')] },
    locks: {},
    ignoreText: '',
    users: [],
    getUser: (name) => ({ displayName: name === 'bob' ? 'Bob Example' : name }),
    allowUncheckedEdits: false,
    warningsEnabled: true,
    appendLine: (line) => log.push(line),
    busy: false,
    reloadWorkspace: async () => {},
    ...over,
  };
}

let fake: FakeClientState;

async function mount(first: SyncInputs) {
  const hook = renderHook((props: SyncInputs) => useWorkspaceSync(props), { initialProps: first });
  await waitFor(() => expect(hook.result.current.statusResult).not.toBeNull());
  return hook;
}

afterEach(() => {
  syncSignal.reset();
});

describe('useWorkspaceSync', () => {
  it('loads both records for the scope, asks for statuses and shows them, hiding files a pull is bringing', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: [], del: [], delFolders: [] }));
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb' }));
    const hook = await mount(inputs({ localListing: { children: [file('a.txt', 'edited'), file('b.txt', 'hb'), file('n.txt', 'hn')] } }));
    const r = hook.result.current;
    expect(r.changelistReady && r.manifestReady).toBe(true);
    expect(r.statuses.get('a.txt')?.label).toBe('Modified');
    expect(r.statuses.get('n.txt')?.label).toBe('Not added');
    const sent = fake.shell.invoked('compute_status').at(-1)!.inputs as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual(['depotTree', 'localChildren', 'locks', 'changelist', 'baseHashes', 'me', 'ignoreText', 'users']);
    expect(sent.me).toEqual({ username: 'ann', deviceId: 'd1' });

    act(() => {
      transferStore.update({ pullingPaths: ['n.txt'] });
      transferStore.flush();
    });
    expect(hook.result.current.statuses.has('n.txt')).toBe(false);
    act(() => {
      transferStore.update({ pullingPaths: null });
      transferStore.flush();
    });
    expect(hook.result.current.statuses.has('n.txt')).toBe(true);
  });

  it('refuses changelist edits before the record is loaded, then edits the stored record', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus });
    fake.hold();
    const log: { type: string; text: string }[] = [];
    const hook = renderHook((props: SyncInputs) => useWorkspaceSync(props), { initialProps: inputs({ log }) });
    await act(async () => {
      expect(await hook.result.current.updateChangelist((c) => c.add.add('x'))).toBe(false);
    });
    expect(log).toEqual([{ type: 'err', text: 'skipped changelist update: not hydrated yet' }]);
    fake.release();
    await waitFor(() => expect(hook.result.current.changelistReady).toBe(true));

    // Hold del {b.txt}; then a console revert stores a record without it.
    await act(async () => {
      await hook.result.current.updateChangelist((c) => c.del.add('b.txt'));
    });
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: [], del: [], delFolders: [] }));
    await act(async () => {
      await hook.result.current.updateChangelist((c) => c.add.add('new.txt'));
    });
    expect(parseChangelist(fake.records.get(changelistKey(scope))!)).toEqual({
      add: new Set(['new.txt']),
      del: new Set(),
      delFolders: new Set(),
    });
    expect([...hook.result.current.changelist.del]).toEqual([]);
  });

  it('marks files deleted outside the app and keeps the manifest, but not while busy or a console run is in flight', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb', 'added.txt': null }));
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: ['added.txt'], del: [], delFolders: [] }));
    const log: { type: string; text: string }[] = [];
    const gone = { children: [file('b.txt', 'hb')] };
    act(() => syncSignal.beginRun());
    const hook = await mount(inputs({ log, localListing: gone, busy: true }));
    await flush();
    expect(log).toEqual([]);
    hook.rerender(inputs({ log, localListing: gone, busy: false }));
    await flush();
    expect(log).toEqual([]);
    act(() => syncSignal.endRun());
    await waitFor(() => expect(log).toHaveLength(1));
    expect(log[0]).toEqual({ type: 'out', text: 'detected files deleted outside the app, marked for delete: a.txt' });
    await waitFor(() => expect(Object.fromEntries(parseManifest(fake.records.get(syncedKey(scope)) ?? '{}'))).toEqual({ 'b.txt': 'hb' }));
    expect(parseChangelist(fake.records.get(changelistKey(scope))!)).toEqual({ add: new Set(), del: new Set(['a.txt']), delFolders: new Set() });
  });

  it('marks nothing for an emptied folder or an unreadable subfolder', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    const tree = { children: [file('a.txt', 'ha'), { name: 'art', type: 'folder' as const, children: [file('x.png', 'hx')] }] };
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'art/x.png': 'hx' }));
    const log: { type: string; text: string }[] = [];
    const hook = await mount(inputs({ log, depotTree: tree, localListing: { children: [] } }));
    await flush();
    hook.rerender(inputs({ log, depotTree: tree, localListing: { children: [file('a.txt', 'ha'), { name: 'art', type: 'folder', unreadable: true } as never] } }));
    await flush();
    await flush();
    expect(log).toEqual([]);
    expect(fake.saves.filter((s) => s.key === changelistKey(scope))).toEqual([]);
    expect(fake.saves.filter((s) => s.key === syncedKey(scope))).toEqual([]);
  });

  it('reloads both records when the sync signal asks', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    const hook = await mount(inputs());
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: ['c.txt'], del: [], delFolders: [] }));
    act(() => syncSignal.requestReload());
    await waitFor(() => expect([...hook.result.current.changelist.add]).toEqual(['c.txt']));
    expect(hook.result.current.changelistReady).toBe(true);
  });

  it('warns once about a teammate checking out a file edited here, and records nothing with warnings off', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb' }));
    const edited = { children: [file('a.txt', 'mine'), file('b.txt', 'hb')] };
    const bob = { 'a.txt': { username: 'bob', deviceId: 'bd', deviceName: 'Bob PC' } };
    const hook = await mount(inputs({ localListing: edited, warningsEnabled: false }));
    hook.rerender(inputs({ localListing: edited, locks: bob, warningsEnabled: false }));
    await flush();
    expect(hook.result.current.dialog).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.warnedCheckouts)).toBeNull();

    hook.rerender(inputs({ localListing: edited, locks: { ...bob }, warningsEnabled: true }));
    await waitFor(() => expect(hook.result.current.dialog).not.toBeNull());
    expect(hook.result.current.dialog).toMatchObject({
      type: 'filelist',
      variant: 'warning',
      title: 'Your changes conflict with a checkout',
      rows: [{ path: 'a.txt', note: 'Bob Example' }],
      columnLabel: 'Checked out by',
    });
    act(() => hook.result.current.setDialog(null));
    hook.rerender(inputs({ localListing: edited, locks: { ...bob }, warningsEnabled: true }));
    await flush();
    expect(hook.result.current.dialog).toBeNull();
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.warnedCheckouts)!)).toEqual({ [scope]: ['a.txt::bob::bd'] });
  });

  it('offers server-side deletions once and deletes the local copies on request', async () => {
    const reloads: number[] = [];
    fake = await installFakeClientState({
      compute_status: computeStatus,
      set_workspace_writable: () => ({ ok: true, failed: [] }),
      delete_workspace_files: () => ({ ok: true, failed: [] }),
    });
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb' }));
    const log: { type: string; text: string }[] = [];
    const base = { log, reloadWorkspace: async () => void reloads.push(1) };
    const hook = await mount(inputs(base));
    hook.rerender(inputs({ ...base, depotTree: { children: [file('b.txt', 'hb')] } }));
    await waitFor(() => expect(hook.result.current.dialog?.title).toBe('Files deleted on the server'));
    const dialog = hook.result.current.dialog!;
    expect(dialog.type === 'filelist' && dialog.rows).toEqual([{ path: 'a.txt' }]);
    await act(async () => {
      if (dialog.type === 'filelist') dialog.actions[0]!.action();
      await flush();
    });
    expect(fake.shell.invoked('delete_workspace_files')).toEqual([{ payload: { folderPath: '/w', paths: ['a.txt'] } }]);
    expect(log).toContainEqual({ type: 'out', text: 'deleted local copies of server-removed files: a.txt' });
    expect(reloads).toEqual([1]);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.answeredDeletions)!)).toEqual({ [scope]: ['a.txt'] });
  });

  it('raises nothing for a file just submitted from this page while the server tree lags', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus, set_workspace_writable: () => ({ ok: true, failed: [] }) });
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb' }));
    const hook = await mount(inputs());
    // The executor recorded the new file's base; the tree does not show it yet.
    const listing = { children: [file('a.txt', 'ha'), file('b.txt', 'hb'), file('new.txt', 'hn')] };
    act(() => hook.result.current.addRecentlySubmitted(['new.txt']));
    fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb', 'new.txt': 'hn' }));
    act(() => hook.result.current.bumpReload());
    hook.rerender(inputs({ localListing: listing }));
    await waitFor(() => expect(hook.result.current.baseHashes.get('new.txt')).toBe('hn'));
    await flush();
    expect(hook.result.current.dialog).toBeNull();
    // Once the tree shows it, the file leaves the set; a later deletion on the server is offered.
    const shown = { children: [...listing.children] };
    hook.rerender(inputs({ localListing: listing, depotTree: shown }));
    await flush();
    hook.rerender(inputs({ localListing: listing, depotTree: { children: [file('a.txt', 'ha'), file('b.txt', 'hb')] } }));
    await waitFor(() => expect(hook.result.current.dialog?.title).toBe('Files deleted on the server'));
  });

  it('discards a load that lands after the scope changed, and starts the new scope empty and not ready', async () => {
    fake = await installFakeClientState({ compute_status: computeStatus });
    const other = scopeKey('p1', 'ann', '/other');
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: ['from-w.txt'], del: [], delFolders: [] }));
    fake.records.set(changelistKey(other), JSON.stringify({ formatVersion: 1, add: ['from-other.txt'], del: [], delFolders: [] }));
    const hook = renderHook((props: SyncInputs) => useWorkspaceSync(props), { initialProps: inputs() });
    await waitFor(() => expect(hook.result.current.changelistReady).toBe(true));
    // The reload of the old scope answers last.
    const load = fake.shell.handlers.load_client_state!;
    fake.shell.handlers.load_client_state = async (args) => {
      if (args.key === changelistKey(scope)) await new Promise((resolve) => setTimeout(resolve, 60));
      return load(args);
    };
    act(() => hook.result.current.bumpReload());
    hook.rerender(inputs({ workspacePath: '/other' }));
    expect(hook.result.current.changelistReady).toBe(false);
    expect(hook.result.current.changelist.add.size).toBe(0);
    await waitFor(() => expect(hook.result.current.changelistReady).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(hook.result.current.changelistReady).toBe(true);
    expect([...hook.result.current.changelist.add]).toEqual(['from-other.txt']);
    expect(hook.result.current.scope).toBe(other);
  });
});
