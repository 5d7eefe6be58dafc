import { describe, expect, it } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { ME, facts, scopeOf, testEnv } from './fixtures';
import { forceCheckinAction, forceCheckinText, splitLocks } from './forceCheckin';
import type { DialogRequest } from './types';

const W = facts({
  server: { 'a.txt': 'x', 'b.txt': 'x', 'c.txt': 'x' },
  locks: { 'a.txt': [ME.username, ME.deviceId], 'b.txt': ['mia', 'm-1'], 'c.txt': [ME.username, 'dev-2'] },
});

type Answer = { ok: boolean; error?: string };
function fakeApi(release: Answer, unlock: Answer) {
  const calls: string[] = [];
  const api = {
    releaseFiles: async (paths: string[]) => (calls.push(`release ${paths.join(',')}`), release),
    forceUnlockFiles: async (paths: string[]) => (calls.push(`unlock ${paths.join(',')}`), unlock),
  };
  return { api: api as unknown as ServerApiClient, calls };
}

async function confirm(env: ReturnType<typeof testEnv>) {
  forceCheckinAction(env);
  const dialog = env.dialogs.at(-1) as DialogRequest & { type: 'confirm' };
  dialog.onConfirm();
  await new Promise((resolve) => setTimeout(resolve, 0));
  return dialog;
}

describe('force check-in', () => {
  it('splits my locks here from the others (mine on another device counts as other)', () => {
    expect(splitLocks(['a.txt', 'b.txt', 'c.txt'], W.locks, ME)).toEqual({ own: ['a.txt'], others: ['b.txt', 'c.txt'] });
  });

  it.each([
    [1, 2, 'This releases the lock on 3 file(s) without submitting (1 checked out by you, 2 held by other users (requires admin)). Unsubmitted changes stay on the holder\'s machine, and anyone can check the files out afterward.'],
    [0, 2, 'This releases the lock on 2 file(s) without submitting (2 held by other users (requires admin)). Unsubmitted changes stay on the holder\'s machine, and anyone can check the files out afterward.'],
    [1, 0, 'This releases the lock on 1 file(s) without submitting (1 checked out by you). Unsubmitted changes stay on the holder\'s machine, and anyone can check the files out afterward.'],
  ])('confirmation for %i own and %i other locks', (own, others, text) => {
    expect(forceCheckinText(own, others)).toBe(text);
  });

  it('releases my locks, then breaks the others, and reloads the locks', async () => {
    const { api, calls } = fakeApi({ ok: true }, { ok: true });
    let reloaded = 0;
    const env = testEnv(W, scopeOf({ hasRoot: true }), {
      api,
      reloads: { refreshDepotTree: async () => null, refreshLocks: async () => void reloaded++, reloadWorkspace: async () => {} },
    });
    const dialog = await confirm(env);
    expect(dialog).toMatchObject({ title: 'Force check-in?' });
    expect(calls).toEqual(['release a.txt', 'unlock b.txt,c.txt']);
    expect(env.lines).toEqual([
      { type: 'out', text: 'force check-in: released 1 of your lock(s)' },
      { type: 'out', text: 'force check-in: released 2 lock(s) held by other users' },
    ]);
    expect(reloaded).toBe(1);
    expect(env.busyLog).toEqual(['action', null]);
  });

  it('a member cannot break other users’ locks: partly failed', async () => {
    const { api } = fakeApi({ ok: true }, { ok: false, error: 'admin only' });
    const env = testEnv(W, scopeOf({ hasRoot: true }), { api });
    await confirm(env);
    expect(env.lines.at(-1)).toEqual({ type: 'err', text: 'force check-in failed: admin only' });
    expect(env.dialogs.at(-1)).toMatchObject({
      type: 'info',
      color: 'orange',
      title: 'Force check-in partly failed',
      text: 'Your 1 lock(s) were released, but the 2 held by other users were not: admin only',
    });
  });

  it.each([
    ['release fails without a text', ['a.txt'], { ok: false }, { ok: true }, 'Could not release your locks.'],
    ['only foreign locks, unlock fails without a text', ['b.txt'], { ok: true }, { ok: false }, 'Could not break the lock.'],
  ])('%s', async (_name, files, release, unlock, error) => {
    const { api, calls } = fakeApi(release, unlock);
    const env = testEnv(W, scopeOf({ files }), { api });
    await confirm(env);
    expect(calls).toHaveLength(1);
    expect(env.dialogs.at(-1)).toMatchObject({ title: 'Force check-in failed', text: error });
    expect(env.lines).toEqual([{ type: 'err', text: `force check-in failed: ${error}` }]);
  });

  it('nothing locked in scope: no dialog', () => {
    const env = testEnv(W, scopeOf({ files: ['d.txt'] }));
    forceCheckinAction(env);
    expect(env.dialogs).toEqual([]);
  });
});
