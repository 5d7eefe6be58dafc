import { describe, expect, it, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { buildNativeBridge, installBridge, loadNativeModules } from '../../shell/bridge';
import { installFakeShell, type Handler } from '../../testing/fakeShell';
import { facts, scopeOf, testEnv } from './fixtures';
import {
  NOT_SYNCED,
  flattenServerFiles,
  performRollback,
  replyRevision,
  rollbackCounts,
  rollbackLine,
  rollbackReport,
  type RollbackOutcome,
} from './rollback';

const SYNCED = { synced: true, failed: new Map<string, string>() };

const ok = (path: string, revision: number | null = 5, change = 'edited'): RollbackOutcome => ({ path, ok: true, change, revision });
const no = (path: string, error: string): RollbackOutcome => ({ path, ok: false, error });

describe('rollback report', () => {
  it.each([
    // blocked > 0, done > 0
    [[ok('a'), no('b', 'locked by mia')], 'Rollback partially complete', '1 file is now at revision 2; 1 could not be — see below.', 'warning'],
    [[ok('a'), no('c', 'already at that content'), no('b', 'x'), no('d', 'y')], 'Rollback partially complete', '2 files are now at revision 2; 2 could not be — see below.', 'warning'],
    // blocked > 0, done = 0
    [[no('b', 'x')], 'Rollback blocked', 'No files could be rolled back to revision 2 — see why below.', 'warning'],
    // blocked = 0, succeeded > 0
    [[ok('a')], 'Rollback complete', 'Restored this file to revision 2. Your workspace copies were updated to match.', 'info'],
    [[ok('a'), no('b', 'nothing to roll back')], 'Rollback complete', 'Restored these files to revision 2. Your workspace copies were updated to match.', 'info'],
    // blocked = 0, succeeded = 0
    [[no('a', 'already at that content')], 'Rollback complete', 'This file was already at revision 2 — nothing to change.', 'info'],
    [[no('a', 'already at that content'), no('b', 'nothing to roll back')], 'Rollback complete', 'These files were already at revision 2 — nothing to change.', 'info'],
  ] as const)('%# %s', (outcomes, title, text, variant) => {
    const dialog = rollbackReport(2, outcomes, SYNCED, () => {});
    expect(dialog).toMatchObject({
      type: 'filelist',
      variant,
      title,
      text,
      columnLabel: 'Result',
      icon: variant === 'info' ? 'assets/circle_check.svg' : 'assets/circle_exclaim.svg',
      color: variant === 'info' ? 'pale-green' : 'orange',
    });
    expect(dialog.type === 'filelist' && dialog.rows.map((row) => row.path)).toEqual(outcomes.map((o) => o.path));
  });

  it('row notes', () => {
    const dialog = rollbackReport(2, [ok('a', 9), ok('b', null), no('c', 'already at that content'), no('d', 'nothing to roll back'), no('e', 'locked by mia')], SYNCED, () => {});
    expect(dialog.type === 'filelist' && dialog.rows.map((row) => row.note)).toEqual([
      'rev 9',
      'rev —',
      'Already at that revision',
      'Already absent at that revision',
      'locked by mia',
    ]);
  });

  it('says which workspace copies a synced rollback could not update, and when it did not sync at all', () => {
    const failed = new Map([['b', 'bad hash']]);
    const partly = rollbackReport(2, [ok('a', 9), ok('b', 9)], { synced: true, failed }, () => {});
    expect(partly).toMatchObject({ title: 'Rollback complete', text: 'Restored these files to revision 2. 1 workspace copy could not be updated — see below.' });
    expect(partly.type === 'filelist' && partly.rows.map((row) => row.note)).toEqual(['rev 9', 'rev 9 — workspace copy not updated: bad hash']);
    const two = rollbackReport(2, [ok('a'), ok('b')], { synced: true, failed: new Map([['a', 'x'], ['b', 'y']]) }, () => {});
    expect(two).toMatchObject({ text: 'Restored these files to revision 2. 2 workspace copies could not be updated — see below.' });
    expect(rollbackReport(2, [ok('a')], NOT_SYNCED, () => {})).toMatchObject({
      text: 'Restored this file to revision 2. Pull Latest to update your workspace copies.',
    });
  });

  it('counts and the console line', () => {
    expect(rollbackCounts([ok('a'), no('b', 'already at that content'), no('c', 'nothing to roll back'), no('d', 'x')])).toEqual({
      succeeded: 1,
      already: 2,
      blocked: 1,
      done: 3,
    });
    expect(rollbackLine(2, rollbackCounts([ok('a')]))).toEqual({ type: 'out', text: 'rollback to revision 2: 1 rolled back' });
    expect(rollbackLine(2, rollbackCounts([no('a', 'already at that content'), no('b', 'already at that content'), no('c', 'already at that content')]))).toEqual({
      type: 'out',
      text: 'rollback to revision 2: 0 rolled back, 3 already there',
    });
    expect(rollbackLine(2, rollbackCounts([ok('a'), no('b', 'x')]))).toEqual({ type: 'err', text: 'rollback to revision 2: 1 rolled back, 1 blocked' });
  });

  it('the new revision is the reply’s integer, else the one inside its record', () => {
    expect(replyRevision({ revision: 7 })).toBe(7);
    expect(replyRevision({ revision: { revision: 8 } })).toBe(8);
    expect(replyRevision({ revision: 7.5 })).toBeNull();
    expect(replyRevision({})).toBeNull();
  });

  it('flattens a depot tree to server files', () => {
    const files = flattenServerFiles({
      children: [{ name: 'docs', type: 'folder', children: [{ name: 'a.txt', type: 'file', hash: 'h', sizeBytes: 3, headRevision: 4 }] }],
    });
    expect([...files]).toEqual([['docs/a.txt', { hash: 'h', sizeBytes: 3, headRevision: 4 }]]);
  });
});

// ---- the flow -------------------------------------------------------------------------------

type Reply = Record<string, unknown>;

function fakeApi(replies: Record<string, Reply>) {
  const sent: { path: string; revision: number }[] = [];
  const api = {
    baseUrl: 'https://h:1',
    authHeaders: () => ({ Authorization: 'Bearer t' }),
    fileContentUrl: (path: string) => `https://h:1/api/files/content?path=${encodeURIComponent(path)}`,
    rollbackFile: async (path: string, revision: number) => {
      sent.push({ path, revision });
      const reply = replies[path] ?? { ok: false, error: 'no such file' };
      return { ok: true, ...reply };
    },
  };
  return { api: api as unknown as ServerApiClient, sent };
}

// The workspace on disk as read_workspace_tree answers it: path → hash (null: could not be hashed).
function listing(files: Record<string, string | null>) {
  const root: { name: string; type: string; children: unknown[] }[] = [];
  for (const [path, hash] of Object.entries(files)) {
    const parts = path.split('/');
    let level = root;
    for (const folder of parts.slice(0, -1)) {
      let node = level.find((n) => n.name === folder);
      if (!node) level.push((node = { name: folder, type: 'folder', children: [] }));
      level = node.children as typeof root;
    }
    level.push({ name: parts.at(-1)!, type: 'file', ...(hash === null ? {} : { hash }), writable: false, sizeBytes: 2 } as never);
  }
  return { ok: true, children: root, modifiedMs: 1 };
}

const ON_DISK = { 'a.txt': 'h3', 'b.txt': 'b3', 'edited.txt': 'mine', 'unhashed.txt': null };

async function desktop(handlers: Record<string, Handler>, disk: Record<string, string | null> = ON_DISK) {
  const shell = installFakeShell({ read_workspace_tree: () => listing(disk), ...handlers });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  return shell;
}

const tree = (files: Record<string, string>) => ({
  children: Object.entries(files).map(([name, hash]) => ({ name, type: 'file', hash, sizeBytes: 2, headRevision: 6 })),
});

const pulled = () => ({ ok: true, changed: [], created: [], dirsCreated: [], errors: [] });

describe('performRollback', () => {
  const base = facts({
    server: { 'a.txt': 'h3', 'b.txt': 'b3', 'edited.txt': 'e3' },
    local: { 'a.txt': 'h3', 'b.txt': 'b3', 'edited.txt': 'mine', 'unhashed.txt': null },
    manifest: { 'a.txt': 'h3', 'b.txt': 'b3', 'edited.txt': 'e3', 'unhashed.txt': 'u' },
    add: ['a.txt'],
  });

  it('rolls a file back, downloads it, records its base and reports', async () => {
    const shell = await desktop({ pull_workspace_files: pulled, delete_workspace_files: () => ({ ok: true, failed: [] }) });
    const { api, sent } = fakeApi({ 'a.txt': { revision: 6, change: { path: 'a.txt', change: 'edited' }, locks: {} } });
    const setLocks = vi.fn();
    const env = testEnv(base, scopeOf({}), { api, setLocks, refreshDepotTree: async () => tree({ 'a.txt': 'h2', 'b.txt': 'b3' }) });
    await performRollback(env, ['a.txt'], 2);

    expect(sent).toEqual([{ path: 'a.txt', revision: 2 }]);
    expect(setLocks).toHaveBeenCalledWith({});
    const [pull] = shell.invoked('pull_workspace_files') as { payload: Record<string, unknown> }[];
    expect(pull?.payload).toMatchObject({
      folderPath: '/ws',
      files: [{ path: 'a.txt', url: 'https://h:1/api/files/content?path=a.txt', hash: 'h2', sizeBytes: 2 }],
      headers: { Authorization: 'Bearer t' },
      writable: false,
      archiveUrl: 'https://h:1/api/files/archive',
    });
    expect(env.syncLog.based).toEqual(['a.txt']);
    expect(env.state.changelist.add.has('a.txt')).toBe(false);
    expect(shell.invoked('delete_workspace_files')).toEqual([]);
    expect(env.pulses).toEqual([['a.txt']]);
    expect(env.lines).toEqual([{ type: 'out', text: 'rollback to revision 2: 1 rolled back' }]);
    expect(env.dialogs.at(-1)).toMatchObject({
      title: 'Rollback complete',
      text: 'Restored this file to revision 2. Your workspace copies were updated to match.',
      rows: [{ path: 'a.txt', note: 'rev 6' }],
    });
    expect(env.busyLog).toEqual(['action', null]);
    expect(env.transfer.get()).toMatchObject({ transfer: null, pullingPaths: null });
  });

  it('a rollback to before the file existed deletes the local copy and answers the deletion', async () => {
    const shell = await desktop({ pull_workspace_files: pulled, delete_workspace_files: () => ({ ok: true, failed: [] }) });
    const { api } = fakeApi({ 'b.txt': { revision: { revision: 7 }, change: { change: 'deleted' } } });
    const env = testEnv(base, scopeOf({}), { api, refreshDepotTree: async () => tree({ 'a.txt': 'h3' }) });
    await performRollback(env, ['b.txt'], 1);
    expect(env.syncLog.answered).toEqual(['b.txt']);
    expect(shell.invoked('pull_workspace_files')).toEqual([]);
    expect(shell.invoked('delete_workspace_files')).toEqual([{ payload: { folderPath: '/ws', paths: ['b.txt'] } }]);
    expect(env.dialogs.at(-1)).toMatchObject({ rows: [{ path: 'b.txt', note: 'rev 7' }] });
  });

  it('never sends a path with local work, an unhashed file included', async () => {
    await desktop({ pull_workspace_files: pulled });
    const { api, sent } = fakeApi({ 'a.txt': { revision: 6, change: { change: 'edited' } } });
    const env = testEnv(base, scopeOf({}), { api, refreshDepotTree: async () => tree({ 'a.txt': 'h2' }) });
    await performRollback(env, ['edited.txt', 'unhashed.txt', 'a.txt'], 2);
    expect(sent.map((s) => s.path)).toEqual(['a.txt']);
    expect(env.lines).toEqual([{ type: 'err', text: 'rollback to revision 2: 1 rolled back, 2 blocked' }]);
    expect(env.dialogs.at(-1)).toMatchObject({
      title: 'Rollback partially complete',
      text: '1 file is now at revision 2; 2 could not be — see below.',
      rows: [
        { path: 'edited.txt', note: 'Has local changes — revert them first' },
        { path: 'unhashed.txt', note: 'Has local changes — revert them first' },
        { path: 'a.txt', note: 'rev 6' },
      ],
    });
  });

  it('without a new tree, uses the provider’s tree only once it shows the rollback’s revision', async () => {
    const shell = await desktop({ pull_workspace_files: pulled });
    const reply = { 'a.txt': { revision: 6, change: { change: 'edited' } } };

    const behind = testEnv(base, scopeOf({}), {
      api: fakeApi(reply).api,
      serverTree: () => ({ depotTree: tree({ 'a.txt': 'h3' }), headRevision: 5, locks: {} }),
    });
    await performRollback(behind, ['a.txt'], 2);
    expect(shell.invoked('pull_workspace_files')).toEqual([]);
    expect(behind.changelistEdits).toBe(0);
    expect(behind.pulses).toEqual([]);
    expect(behind.dialogs.at(-1)).toMatchObject({ text: 'Restored this file to revision 2. Pull Latest to update your workspace copies.' });

    const caughtUp = testEnv(base, scopeOf({}), {
      api: fakeApi(reply).api,
      serverTree: () => ({ depotTree: tree({ 'a.txt': 'h2' }), headRevision: 6, locks: {} }),
    });
    await performRollback(caughtUp, ['a.txt'], 2);
    expect(shell.invoked('pull_workspace_files')).toHaveLength(1);
    expect(caughtUp.dialogs.at(-1)).toMatchObject({ text: 'Restored this file to revision 2. Your workspace copies were updated to match.' });
  });

  it('keeps the base of files whose download failed, and shows nothing with warnings off', async () => {
    await desktop({
      pull_workspace_files: () => ({ ok: false, changed: [], created: [], dirsCreated: [], errors: [{ path: 'a.txt', error: 'bad hash' }] }),
    });
    const { api } = fakeApi({ 'a.txt': { revision: 6, change: { change: 'edited' } }, 'b.txt': { revision: 7, change: { change: 'edited' } } });
    const env = testEnv(base, scopeOf({}), { api, warningsEnabled: false, refreshDepotTree: async () => tree({ 'a.txt': 'h2', 'b.txt': 'b2' }) });
    await performRollback(env, ['a.txt', 'b.txt'], 2);
    expect(env.syncLog.based).toEqual(['b.txt']);
    expect(env.dialogs).toEqual([]);
    expect(env.lines).toEqual([
      { type: 'out', text: 'rollback to revision 2: 2 rolled back' },
      { type: 'err', text: 'rollback: workspace copies not updated: a.txt (bad hash)' },
    ]);
  });

  it('never reports the workspace updated when the download or the local deletion failed', async () => {
    const shell = await desktop({
      pull_workspace_files: () => {
        throw 'archive request failed';
      },
      delete_workspace_files: () => ({ ok: false, failed: ['b.txt'] }),
    });
    const { api } = fakeApi({ 'a.txt': { revision: 6, change: { change: 'edited' } }, 'b.txt': { revision: 7, change: { change: 'deleted' } } });
    const env = testEnv(base, scopeOf({}), { api, refreshDepotTree: async () => tree({ 'a.txt': 'h2' }) });
    await performRollback(env, ['a.txt', 'b.txt'], 2);
    expect(shell.invoked('pull_workspace_files')).toHaveLength(1);
    expect(env.syncLog.based).toEqual([]);
    expect(env.lines).toEqual([
      { type: 'out', text: 'rollback to revision 2: 2 rolled back' },
      { type: 'err', text: 'rollback: workspace copies not updated: a.txt (archive request failed), b.txt (could not delete the local copy)' },
    ]);
    expect(env.dialogs.at(-1)).toMatchObject({
      title: 'Rollback complete',
      text: 'Restored these files to revision 2. 2 workspace copies could not be updated — see below.',
      rows: [
        { path: 'a.txt', note: 'rev 6 — workspace copy not updated: archive request failed' },
        { path: 'b.txt', note: 'rev 7 — workspace copy not updated: could not delete the local copy' },
      ],
    });
  });

  it('lifts the delete mark of every folder holding a restored file', async () => {
    await desktop({ pull_workspace_files: pulled }, { 'docs/sub/a.txt': 'h3' });
    const marked = facts({
      server: { 'docs/sub/a.txt': 'h3' },
      manifest: { 'docs/sub/a.txt': 'h3' },
      del: ['docs/sub/a.txt'],
      delFolders: ['docs', 'docs/sub', 'doc', 'other'],
    });
    const { api } = fakeApi({ 'docs/sub/a.txt': { revision: 6, change: { change: 'edited' } } });
    const env = testEnv(marked, scopeOf({}), {
      api,
      refreshDepotTree: async () => ({
        children: [{ name: 'docs', type: 'folder', children: [{ name: 'sub', type: 'folder', children: [{ name: 'a.txt', type: 'file', hash: 'h2', sizeBytes: 2 }] }] }],
      }),
    });
    await performRollback(env, ['docs/sub/a.txt'], 2);
    expect([...env.state.changelist.delFolders]).toEqual(['doc', 'other']);
    expect(env.state.changelist.del.size).toBe(0);
  });

  it('checks local work on the disk as it is now, not as the last listing saw it', async () => {
    const shell = await desktop({ pull_workspace_files: pulled }, { ...ON_DISK, 'a.txt': 'edited-just-now' });
    const { api, sent } = fakeApi({ 'a.txt': { revision: 6, change: { change: 'edited' } } });
    const env = testEnv(base, scopeOf({}), { api, refreshDepotTree: async () => tree({ 'a.txt': 'h2' }) });
    await performRollback(env, ['a.txt'], 2);
    expect(shell.invoked('read_workspace_tree')).toEqual([{ folderPath: '/ws', options: { hashes: true } }]);
    expect(sent).toEqual([]);
    expect(env.dialogs.at(-1)).toMatchObject({ title: 'Rollback blocked', rows: [{ path: 'a.txt', note: 'Has local changes — revert them first' }] });
  });

  it('sends nothing when the workspace cannot be read', async () => {
    await desktop({ read_workspace_tree: () => ({ ok: false, error: 'Folder not found: /ws' }) });
    const { api, sent } = fakeApi({ 'a.txt': { revision: 6, change: { change: 'edited' } } });
    const env = testEnv(base, scopeOf({}), { api });
    await performRollback(env, ['a.txt'], 2);
    expect(sent).toEqual([]);
    expect(env.lines).toEqual([{ type: 'err', text: 'rollback to revision 2: 0 rolled back, 1 blocked' }]);
    expect(env.dialogs.at(-1)).toMatchObject({ rows: [{ path: 'a.txt', note: 'Folder not found: /ws' }] });
  });

  it('copes with a rollback of 300,000 files', async () => {
    await desktop({}, {});
    const paths = Array.from({ length: 300_000 }, (_, i) => `f${i}.txt`);
    const api = {
      rollbackFile: async () => ({ ok: true, revision: 9, change: { change: 'edited' } }),
    } as unknown as ServerApiClient;
    const env = testEnv(facts({}), scopeOf({}), {
      api,
      serverTree: () => ({ depotTree: tree({}), headRevision: 8, locks: {} }),
    });
    await performRollback(env, paths, 2);
    expect(env.lines).toEqual([{ type: 'out', text: 'rollback to revision 2: 300000 rolled back' }]);
  });

  it('clears busy after a failure', async () => {
    const api = { rollbackFile: async () => Promise.reject(new Error('boom')) } as unknown as ServerApiClient;
    const env = testEnv(base, scopeOf({}), { api });
    await expect(performRollback(env, ['a.txt'], 2)).rejects.toThrow('boom');
    expect(env.busyLog).toEqual(['action', null]);
  });
});
