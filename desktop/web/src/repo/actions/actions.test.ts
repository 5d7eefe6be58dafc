import { describe, expect, it, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { buildNativeBridge, installBridge, loadNativeModules } from '../../shell/bridge';
import type { CommandOutputDto, TransferProgress } from '../../shell/records';
import { installFakeShell, type Handler } from '../../testing/fakeShell';
import { ME, facts, scopeOf, testEnv, type FactsGiven } from './fixtures';
import { deleteAction } from './deleteAction';
import { addAction, checkoutAction, revertAction } from './lineActions';
import { pullAction } from './pullAction';
import { submitAction } from './submitAction';
import { pullPaths } from './pullPaths';
import { applyChanged, buildConsoleCtx } from './runStructured';
import type { DialogRequest, SubmitItem } from './types';

const api = { baseUrl: 'https://h:1', token: 't' } as unknown as ServerApiClient;

type Run = { line: string; ctx: Record<string, unknown>; onProgress?: { onmessage: (m: unknown) => void } };

// A desktop whose executor answers every line with `answer(line)`, after sending `progress`.
async function desktop(answer: (line: string) => Partial<CommandOutputDto>, progress: TransferProgress[] = [], extra: Record<string, Handler> = {}) {
  const shell = installFakeShell({
    run_command_structured: (args) => {
      const run = args as unknown as Run;
      for (const event of progress) run.onProgress?.onmessage(event);
      return { ok: true, code: 0, human: 'done', data: null, changed: [], ...answer(run.line) };
    },
    delete_workspace_files: () => ({ ok: true, failed: [] }),
    ...extra,
  });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  return { shell, lines: () => shell.invoked('run_command_structured').map((args) => (args as unknown as Run).line) };
}

const GIVEN = {
  server: { 'docs/a.txt': 'a1', 'docs/b.txt': 'b1', 'art/big tree.png': 'p1', 'art/locked.png': 'k1', "it's.txt": 'i1' },
  local: { 'docs/a.txt': 'a2', 'docs/b.txt': 'b1', 'art/big tree.png': 'p1', 'art/locked.png': 'k1', 'notes.txt': 'n', 'plan.txt': 'q', 'cache.tmp': 'c', 'scratch/x.txt': 's', 'scratch/y.txt': 's' },
  status: { 'notes.txt': 'notAdded', 'plan.txt': 'markedForAdd', 'art/locked.png': 'lockedByOther', 'docs/a.txt': 'checkedOutByMe', 'scratch/x.txt': 'notAdded', 'scratch/y.txt': 'notAdded' },
  locks: { 'docs/a.txt': [ME.username, ME.deviceId], 'docs/b.txt': [ME.username, ME.deviceId], 'art/locked.png': ['mia', 'm-1'] },
  add: ['plan.txt'],
  manifest: { 'docs/a.txt': 'a1', 'plan.txt': null, 'scratch/x.txt': null },
} satisfies FactsGiven;
const W = facts(GIVEN);

const last = (env: { dialogs: unknown[] }) => env.dialogs.at(-1) as DialogRequest;

describe('the common flow', () => {
  it('checkout runs its line, reloads what changed and the records', async () => {
    const { lines } = await desktop(() => ({ human: 'checked out 1 file', changed: ['files', 'locks'] }));
    const reloads = { refreshDepotTree: vi.fn(), refreshLocks: vi.fn(), reloadWorkspace: vi.fn(async () => {}) };
    const env = testEnv(W, scopeOf({ files: ["it's.txt"] }), { api, reloads });
    await checkoutAction(env);
    expect(lines()).toEqual(['checkout "//it\'s.txt"']);
    expect(reloads.refreshDepotTree).toHaveBeenCalledOnce();
    expect(reloads.refreshLocks).toHaveBeenCalledOnce();
    expect(reloads.reloadWorkspace).toHaveBeenCalledOnce();
    expect(env.lines).toEqual([{ type: 'out', text: 'checked out 1 file' }]);
    expect(env.syncLog.reloads).toBe(1);
    expect(env.busyLog).toEqual(['action', null]);
  });

  it('a failure shows the action’s title with the executor’s text and reloads nothing', async () => {
    await desktop(() => ({ ok: false, code: 1, human: 'docs/x.txt is locked by mia', changed: ['files'] }));
    const reloads = { refreshDepotTree: vi.fn(), refreshLocks: vi.fn(), reloadWorkspace: vi.fn(async () => {}) };
    const env = testEnv(W, scopeOf({ files: ["it's.txt"] }), { api, reloads });
    await checkoutAction(env);
    expect(last(env)).toEqual({ type: 'info', icon: 'assets/circle_exclaim.svg', color: 'orange', title: 'Cannot check out', text: 'docs/x.txt is locked by mia' });
    expect(env.lines).toEqual([{ type: 'err', text: 'docs/x.txt is locked by mia' }]);
    expect(reloads.refreshDepotTree).not.toHaveBeenCalled();
    expect(env.syncLog.reloads).toBe(0);
  });

  it('reads the workspace again only after the new locks arrived', async () => {
    await desktop(() => ({ changed: ['files', 'locks'] }));
    const order: string[] = [];
    let releaseLocks: () => void = () => {};
    const reloads = {
      refreshDepotTree: vi.fn(async () => void order.push('tree')),
      refreshLocks: vi.fn(() => new Promise<void>((resolve) => (releaseLocks = () => (order.push('locks'), resolve())))),
      reloadWorkspace: vi.fn(async () => void order.push('listing')),
    };
    const run = checkoutAction(testEnv(W, scopeOf({ files: ["it's.txt"] }), { api, reloads }));
    await vi.waitFor(() => expect(reloads.refreshLocks).toHaveBeenCalled());
    expect(order).toEqual(['tree']);
    releaseLocks();
    await run;
    expect(order).toEqual(['tree', 'locks', 'listing']);
  });

  it('waits for the scope’s pending saves before the executor reads the records', async () => {
    const order: string[] = [];
    await desktop((line) => (order.push(line), {}));
    const env = testEnv(W, scopeOf({ files: ["it's.txt"] }), { api });
    env.sync.settleSaves = async () => void order.push('saves settled');
    await checkoutAction(env);
    expect(order).toEqual(['saves settled', 'checkout "//it\'s.txt"']);
  });

  it('checkout does nothing without a client; a plain browser answers the desktop text', async () => {
    const none = testEnv(W, scopeOf({ files: ["it's.txt"] }));
    await checkoutAction(none);
    expect(none.busyLog).toEqual([]);
    const plain = testEnv(W, scopeOf({ files: ["it's.txt"] }), { api });
    await checkoutAction(plain);
    expect(last(plain)).toMatchObject({ title: 'Cannot check out', text: 'This command requires the desktop app.' });
  });

  it('reloads what changed: backups and missing reloads are skipped', () => {
    const reloads = { refreshDepotTree: vi.fn(), refreshLocks: vi.fn(), refreshUsers: vi.fn() };
    expect(applyChanged(['files', 'backups', 'projects', 'users'], reloads)).toHaveLength(2);
    expect(reloads.refreshDepotTree).toHaveBeenCalledOnce();
    expect(reloads.refreshUsers).toHaveBeenCalledOnce();
    expect(reloads.refreshLocks).not.toHaveBeenCalled();
  });

  it('a direct download without a workspace folder downloads nothing', async () => {
    const shell = await desktop(() => ({}), [], { pull_workspace_files: () => ({ ok: true, changed: [], created: [], dirsCreated: [], errors: [] }) });
    const env = testEnv(W, scopeOf({}), { api, workspacePath: '' });
    expect(await pullPaths(env, ['docs/a.txt'], new Map())).toEqual({ ok: true, changed: [], created: [], dirsCreated: [], errors: [] });
    expect(shell.shell.invoked('pull_workspace_files')).toEqual([]);
  });

  it('builds the context from the connection', () => {
    expect(buildConsoleCtx({ api, account: { username: 'dev', deviceName: 'Desk' }, deviceId: 'd1', activeProjectId: 'p1', projectName: 'Demo', workspacePath: '/ws' })).toEqual({
      server: 'https://h:1', token: 't', username: 'dev', deviceId: 'd1', deviceName: 'Desk', projectId: 'p1', projectName: 'Demo', workspacePath: '/ws',
    });
    expect(buildConsoleCtx({ api: null, account: null, deviceId: 'd1', activeProjectId: null, projectName: null, workspacePath: '' })).toEqual({
      server: '', token: '', username: '', deviceId: 'd1', deviceName: '', projectId: null, projectName: null, workspacePath: null,
    });
  });
});

describe('Add New and Don’t Add', () => {
  it.each([
    ['add', ['notes.txt'], 'add', 'add //notes.txt'],
    ["don't add", ['plan.txt'], 'unadd', 'revert //plan.txt'],
  ] as const)('%s', async (_name, files, mode, line) => {
    const { lines } = await desktop(() => ({}));
    await addAction(testEnv(W, scopeOf({ files: [...files] }), { api }), mode);
    expect(lines()).toEqual([line]);
  });

  it.each([
    [['cache.tmp'], 'This file is'],
    [['cache.tmp', 'other.tmp'], 'These files are'],
  ])('ignored files: "On the ignore list" and no run', async (files, subject) => {
    const f = facts({ local: Object.fromEntries(files.map((p) => [p, 'x'])) });
    const { lines } = await desktop(() => ({}));
    const env = testEnv(f, scopeOf({ files }), { api });
    await addAction(env, 'add');
    expect(lines()).toEqual([]);
    expect(last(env)).toMatchObject({
      type: 'info',
      color: 'grey',
      title: 'On the ignore list',
      text: `${subject} on the ignore list (ignore.txt), so they can’t be added to the server. An ignore list is usually used to keep things like personal settings, caches, or temporary and generated files out of the shared repository.`,
    });
  });
});

describe('Delete', () => {
  it('a never-added file asks, then goes from disk, the changelist and the manifest without a line', async () => {
    const { shell, lines } = await desktop(() => ({}));
    const reloadWorkspace = vi.fn(async () => {});
    const env = testEnv(W, scopeOf({ files: ['plan.txt'] }), { api, reloads: { refreshDepotTree: vi.fn(), refreshLocks: vi.fn(), reloadWorkspace } });
    await deleteAction(env);
    const ask = last(env);
    expect(ask).toMatchObject({ type: 'confirm', title: 'Are you sure?', text: 'plan.txt has not been added to the server, so deleting cannot be undone with a revert.' });
    expect(shell.invoked('delete_workspace_files')).toEqual([]);
    (ask as DialogRequest & { type: 'confirm' }).onConfirm();
    await vi.waitFor(() => expect(env.busyLog).toEqual(['action', null]));
    expect(shell.invoked('delete_workspace_files')).toEqual([{ payload: { folderPath: '/ws', paths: ['plan.txt'], folders: [] } }]);
    expect(env.state.changelist.add.size).toBe(0);
    expect(env.state.manifest.has('plan.txt')).toBe(false);
    expect(env.lines).toEqual([{ type: 'out', text: 'deleted (never added): plan.txt' }]);
    expect(lines()).toEqual([]);
    expect(reloadWorkspace).toHaveBeenCalledOnce();
  });

  it('local-only folders count their files; server files and folders go as one line', async () => {
    const { lines } = await desktop(() => ({}));
    const clean = facts({ ...GIVEN, local: { ...GIVEN.local, 'docs/a.txt': 'a1' } });
    const env = testEnv(clean, scopeOf({ files: ['notes.txt'], folders: ['scratch', 'docs'] }), { api });
    await deleteAction(env);
    const ask = last(env) as DialogRequest & { type: 'confirm' };
    expect(ask.text).toBe('3 files have not been added to the server, so deleting cannot be undone with a revert.');
    ask.onConfirm();
    await vi.waitFor(() => expect(env.busyLog).toEqual(['action', null]));
    expect(env.lines.slice(0, 2)).toEqual([
      { type: 'out', text: 'deleted local-only folder(s): scratch' },
      { type: 'out', text: 'deleted (never added): notes.txt, scratch/x.txt, scratch/y.txt' },
    ]);
    expect(env.state.manifest.has('scratch/x.txt')).toBe(false);
    expect(lines()).toEqual(['delete //docs/a.txt //docs/b.txt //docs']);
  });

  it('local edits are asked about with the never-added files, and only a confirmed delete sends -f', async () => {
    const { shell, lines } = await desktop(() => ({}));
    const ask = async (env: ReturnType<typeof testEnv>) => {
      await deleteAction(env);
      return last(env) as DialogRequest & { type: 'filelist' };
    };
    const folder = testEnv(W, scopeOf({ folders: ['docs'] }), { api });
    let list = await ask(folder);
    expect(list).toMatchObject({ type: 'filelist', variant: 'danger', color: 'red', title: 'Are you sure?' });
    expect(list.text).toBe(
      'These files have not been added to the server or have local changes, so deleting cannot be undone with a revert:',
    );
    expect(list.columnLabel).toBe('Reason');
    expect(list.rows).toEqual([{ path: 'docs/a.txt', note: 'Local changes' }]);
    list.actions.find((a) => a.label === 'Go back')!.action();
    expect(lines()).toEqual([]);
    list = await ask(folder);
    list.actions.find((a) => a.label === 'I am sure')!.action();
    await vi.waitFor(() => expect(folder.busyLog).toEqual(['action', null]));
    expect(lines()).toEqual(['delete //docs/a.txt //docs/b.txt //docs -f']);

    // Together with a never-added file: one list, the file removed by the page, the edit by the line.
    const both = testEnv(W, scopeOf({ files: ['notes.txt', 'docs/a.txt'] }), { api });
    list = await ask(both);
    expect(list.rows).toEqual([
      { path: 'notes.txt', note: 'Not added to the server' },
      { path: 'docs/a.txt', note: 'Local changes' },
    ]);
    list.actions.find((a) => a.label === 'I am sure')!.action();
    await vi.waitFor(() => expect(both.busyLog).toEqual(['action', null]));
    expect(shell.invoked('delete_workspace_files')).toEqual([{ payload: { folderPath: '/ws', paths: ['notes.txt'], folders: [] } }]);
    expect(lines().at(-1)).toBe('delete //docs/a.txt -f');

    // A file that could not be hashed may hold anything: asked about as well.
    const unreadable = facts({ ...GIVEN, local: { ...GIVEN.local, 'docs/b.txt': null } });
    const unread = testEnv(unreadable, scopeOf({ files: ['docs/b.txt'] }), { api });
    expect((await ask(unread)).rows).toEqual([{ path: 'docs/b.txt', note: 'Local changes' }]);
  });

  it('a folder holding a teammate’s lock sends its other files, not the folder', async () => {
    const { lines } = await desktop(() => ({}));
    await deleteAction(testEnv(W, scopeOf({ folders: ['art'] }), { api }));
    expect(lines()).toEqual(['delete "//art/big tree.png"']);
  });
});

describe('Revert', () => {
  it('a changed file asks first and then reverts with -f', async () => {
    const { lines } = await desktop(() => ({}));
    const env = testEnv(W, scopeOf({ files: ['docs/a.txt'] }), { api });
    await revertAction(env);
    const ask = last(env) as DialogRequest & { type: 'filelist' };
    expect(ask).toMatchObject({ variant: 'danger', color: 'red', title: 'Are you sure?', text: 'The following files have changes that would be lost:', rows: [{ path: 'docs/a.txt' }] });
    expect(ask.columnLabel).toBeUndefined();
    expect(lines()).toEqual([]);
    ask.actions.find((a) => a.label === 'I am sure')!.action();
    await vi.waitFor(() => expect(lines()).toEqual(['revert //docs/a.txt -f']));
  });

  it('an unchanged checked-out file reverts without asking and without -f', async () => {
    const { lines } = await desktop(() => ({}));
    const env = testEnv(W, scopeOf({ files: ['docs/b.txt'] }), { api });
    await revertAction(env);
    expect(env.dialogs).toEqual([]);
    expect(lines()).toEqual(['revert //docs/b.txt']);
  });
});

describe('Submit', () => {
  const items: SubmitItem[] = [
    { path: 'notes.txt', change: 'added', needsCheckout: false },
    { path: 'art/big tree.png', change: 'edited', needsCheckout: true },
  ];

  it('sends the chosen items and folders with the description, showing upload progress', async () => {
    const event: TransferProgress = { kind: 'upload', path: 'notes.txt', done: 1, total: 2, bytesDone: 1, bytesTotal: 2 };
    const seen: unknown[] = [];
    const { lines } = await desktop(() => ({ human: 'submitted revision 5', changed: ['files', 'locks'], data: { conflicts: [] } }), [event]);
    const env = testEnv(W, scopeOf({}), { api });
    env.transfer.subscribe(() => seen.push(env.transfer.get().transfer));
    const update = vi.spyOn(env.transfer, 'update');
    const answer = await submitAction(env, items, ['old'], 'fix');
    expect(lines()).toEqual(['submit //notes.txt "//art/big tree.png" //old -m fix']);
    // The whole job from the start: two files of one byte each in the workspace facts.
    expect(update.mock.calls[0]?.[0]).toEqual({ transfer: { kind: 'upload', path: '', done: 0, total: 2, bytesDone: 0, bytesTotal: 2 } });
    expect(env.transfer.get().transfer).toBeNull();
    expect(answer).toEqual({ ok: true, conflicts: [] });
    expect(env.syncLog.submitted).toEqual(['notes.txt', 'art/big tree.png']);
    expect(env.syncLog.reloads).toBe(1);
    expect(env.dialogs).toEqual([]);
  });

  it.each([
    ['- fixed it', 'submit //a "--message=- fixed it"'],
    ['#42', 'submit //a -m "#42"'],
    ['', 'submit //a -m ""'],
  ])('description %j', async (description, line) => {
    const { lines } = await desktop(() => ({}));
    await submitAction(testEnv(W, scopeOf({}), { api }), [{ path: 'a', change: 'edited', needsCheckout: false }], [], description);
    expect(lines()).toEqual([line]);
  });

  it('refusals: nothing chosen, still syncing, a failed run', async () => {
    const { lines } = await desktop(() => ({ ok: false, code: 1, human: 'a description is required' }));
    expect(await submitAction(testEnv(W, scopeOf({}), { api }), [], [], 'x')).toEqual({ ok: false });
    expect(await submitAction(testEnv(W, scopeOf({})), items, [], 'x')).toEqual({ ok: false });

    const loading = testEnv(W, scopeOf({}), { api });
    loading.sync.manifestReady = false;
    expect(await submitAction(loading, items, [], 'x')).toEqual({ ok: false, blocked: true });
    expect(last(loading)).toMatchObject({ title: 'Still syncing', text: 'Your workspace sync state is still loading. Try submitting again in a moment.' });
    expect(lines()).toEqual([]);

    // A refusal goes back to the Submit dialog, which stays open with the user's choice.
    const failed = testEnv(W, scopeOf({}), { api });
    expect(await submitAction(failed, items, [], '')).toEqual({ ok: false, error: 'a description is required' });
    expect(failed.dialogs).toEqual([]);
    expect(failed.lines).toEqual([{ type: 'err', text: 'a description is required' }]);
    expect(failed.syncLog.submitted).toEqual([]);
  });

  it('a lock that landed during the run names its holder', async () => {
    await desktop(() => ({ data: { conflicts: [{ path: 'docs/b.txt', reason: 'locked by mia' }] } }));
    const refreshLocks = vi.fn(async () => {});
    const env = testEnv(facts({}), scopeOf({}), {
      api,
      reloads: { refreshDepotTree: vi.fn(), refreshLocks, reloadWorkspace: vi.fn(async () => {}) },
      serverTree: () => ({ depotTree: null, headRevision: 0, locks: { 'docs/b.txt': { username: 'mia', deviceId: 'm', deviceName: 'M' } } }),
      displayName: (name) => (name === 'mia' ? 'Mia Wong' : name),
    });
    await submitAction(env, [{ path: 'docs/b.txt', change: 'edited', needsCheckout: true }], [], 'x');
    expect(refreshLocks).toHaveBeenCalled();
    expect(last(env)).toMatchObject({ title: 'Some files were not submitted', rows: [{ path: 'docs/b.txt', note: 'Mia Wong' }] });
  });

  it('a delete-only submit starts no upload record', async () => {
    await desktop(() => ({}));
    const env = testEnv(W, scopeOf({}), { api });
    const update = vi.spyOn(env.transfer, 'update');
    await submitAction(env, [{ path: 'gone', change: 'deleted', needsCheckout: false }], [], 'x');
    expect(update.mock.calls[0]?.[0]).toEqual({ transfer: null });
    expect(env.syncLog.submitted).toEqual([]);
  });
});

describe('Pull Latest', () => {
  it('with nothing selected explains pulling and runs nothing', async () => {
    const { lines } = await desktop(() => ({}));
    const env = testEnv(W, scopeOf({}), { api });
    await pullAction(env);
    expect(last(env)).toMatchObject({ type: 'info', color: 'grey', icon: 'assets/pull.svg', title: 'How pulling works' });
    expect(lines()).toEqual([]);
  });

  it('the root pulls everything; arriving files join the pulling set; pulled paths pulse with their folders', async () => {
    const f = facts({ server: { 'docs/a.txt': 'a', 'new/deep/n.txt': 'n', 'new/m.txt': 'm' }, local: { 'docs/a.txt': 'a' } });
    const progress: TransferProgress[] = [{ kind: 'pull', path: 'new/m.txt', done: 1, total: 2, bytesDone: 1, bytesTotal: 2 }];
    let pullingDuringRun: string[] = [];
    const env = testEnv(f, scopeOf({ hasRoot: true }), { api });
    const { lines } = await desktop(
      () => {
        env.transfer.flush();
        pullingDuringRun = [...(env.transfer.get().pullingPaths ?? [])];
        return { human: 'pulled 2 files', changed: ['files'], data: { pulled: ['new/deep/n.txt', 'new/m.txt'] } };
      },
      progress,
    );
    await pullAction(env);
    expect(lines()).toEqual(['pull']);
    expect(pullingDuringRun.sort()).toEqual(['new/deep/n.txt', 'new/m.txt']);
    expect(env.transfer.get()).toMatchObject({ transfer: null, pullingPaths: null });
    expect(env.pulses).toEqual([['new/deep/n.txt', 'new/deep', 'new', 'new/m.txt']]);
    expect(env.lines).toEqual([{ type: 'out', text: 'pulled 2 files' }]);
  });

  it('a selection pulls its files and folders', async () => {
    const { lines } = await desktop(() => ({}));
    await pullAction(testEnv(W, scopeOf({ files: ['docs/a.txt'], folders: ['art'] }), { api }));
    expect(lines()).toEqual(['pull //docs/a.txt //art']);
  });

  it('failed frames: the transfer-failure dialog, a reload of the records and the folder', async () => {
    const failures = Array.from({ length: 60 }, (_, i) => ({ path: `f${i}`, error: 'Downloaded content failed hash verification.' }));
    await desktop(() => ({ ok: false, code: 1, human: 'pull incomplete: 60 failed', data: { failures } }));
    const reloadWorkspace = vi.fn(async () => {});
    const env = testEnv(W, scopeOf({ hasRoot: true }), { api, reloads: { refreshDepotTree: vi.fn(), refreshLocks: vi.fn(), reloadWorkspace } });
    await pullAction(env);
    expect(last(env)).toMatchObject({ title: 'Pull incomplete', text: '60 files failed. The first 50 are shown below:' });
    expect(env.syncLog.reloads).toBe(1);
    expect(reloadWorkspace).toHaveBeenCalledOnce();
    expect(env.lines).toEqual([{ type: 'err', text: 'pull incomplete: 60 failed' }]);
  });

  it('a failure without frames, and no workspace folder', async () => {
    await desktop(() => ({ ok: false, code: 1, human: 'refusing to pull' }));
    const env = testEnv(W, scopeOf({ hasRoot: true }), { api });
    await pullAction(env);
    expect(last(env)).toMatchObject({ title: 'Pull failed', text: 'refusing to pull' });
    const none = testEnv(W, scopeOf({ hasRoot: true }), { api, workspacePath: '' });
    await pullAction(none);
    expect(last(none)).toMatchObject({ title: 'No workspace folder', text: 'Set a workspace folder for this server first — pulled files need somewhere to live.' });
  });
});
