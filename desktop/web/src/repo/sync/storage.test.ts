import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../shell/storage';
import { installFakeClientState } from '../../testing/fakeClientState';
import { flush } from '../../testing/fakeShell';
import { changelistKey, parseChangelist, syncedKey } from './records';
import { editChangelist, loadChangelist, loadSyncedManifest, saveChangelist, saveSyncedManifest, scopeSaves } from './storage';
import { queueClientStateSave } from './writeQueue';

const scope = 'p1::ann::/w';
const cl = (add: string[] = [], del: string[] = []) => ({ add: new Set(add), del: new Set(del), delFolders: new Set<string>() });

describe('write queue', () => {
  it('keeps the saves of one key in order and lets other keys run beside them', async () => {
    const fake = await installFakeClientState();
    let firstDone = false;
    fake.shell.handlers.save_client_state = async ({ key, value }) => {
      if (value === 'a1') await new Promise((resolve) => setTimeout(resolve, 20));
      if (value === 'a1') firstDone = true;
      fake.saves.push({ key: key as string, value: value as string });
      if (value === 'a1') throw new Error('disk full');
      return null;
    };
    const results = Promise.all([
      queueClientStateSave('a', 'a1'),
      queueClientStateSave('a', 'a2'),
      queueClientStateSave('b', 'b1'),
    ]);
    await flush();
    // b did not wait for a's slow save; a2 did.
    expect(firstDone).toBe(false);
    expect(fake.saves.map((s) => s.value)).toEqual(['b1']);
    // A failed save does not stop the queue.
    expect(await results).toEqual([false, true, true]);
    expect(fake.saves.map((s) => s.value)).toEqual(['b1', 'a1', 'a2']);
  });

  it('settles scopeSaves only after the scope keys\' queued saves', async () => {
    const fake = await installFakeClientState();
    fake.hold();
    void saveChangelist(scope, cl(['x']));
    void saveSyncedManifest(scope, new Map([['x', null]]));
    let settled = false;
    void scopeSaves(scope).then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    fake.release();
    await flush();
    expect(settled).toBe(true);
    expect(fake.saves.map((s) => s.key)).toEqual([changelistKey(scope), syncedKey(scope)]);
  });
});

describe('loading', () => {
  it('reads the stored text; a missing record migrates a non-empty browser entry once', async () => {
    const fake = await installFakeClientState();
    localStorage.setItem(STORAGE_KEYS.changelist, JSON.stringify({ [scope]: { add: ['a.txt'], del: [] } }));
    const first = await loadChangelist(scope);
    expect([...first.add]).toEqual(['a.txt']);
    expect(fake.saves).toHaveLength(1);
    expect(JSON.parse(fake.records.get(changelistKey(scope))!)).toEqual({ formatVersion: 1, add: ['a.txt'], del: [], delFolders: [] });
    localStorage.clear();
    expect([...(await loadChangelist(scope)).add]).toEqual(['a.txt']);
    expect(fake.saves).toHaveLength(1);
  });

  it('does not copy an empty browser entry, and a failed load (undefined) falls back without saving', async () => {
    const fake = await installFakeClientState();
    localStorage.setItem(STORAGE_KEYS.synced, JSON.stringify({ [scope]: ['a.txt', 'b.txt'] }));
    expect((await loadChangelist(scope)).add.size).toBe(0);
    fake.failingLoads.add(syncedKey(scope));
    const manifest = await loadSyncedManifest(scope);
    expect(Object.fromEntries(manifest)).toEqual({ 'a.txt': null, 'b.txt': null });
    expect(fake.saves).toEqual([]);
  });

  it('reads unparsable text as an empty record', async () => {
    const fake = await installFakeClientState();
    fake.records.set(changelistKey(scope), '{broken');
    fake.records.set(syncedKey(scope), '["x"');
    expect((await loadChangelist(scope)).add.size).toBe(0);
    expect((await loadSyncedManifest(scope)).size).toBe(0);
  });

  it('uses the browser form only in a plain browser', async () => {
    await saveChangelist(scope, cl(['a']));
    await saveChangelist('other', cl(['b']));
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.changelist)!)).toEqual({
      [scope]: { add: ['a'], del: [], delFolders: [] },
      other: { add: ['b'], del: [], delFolders: [] },
    });
    expect([...(await loadChangelist(scope)).add]).toEqual(['a']);
  });
});

describe('editing a record', () => {
  it('applies the edit to the record just stored, not to the copy in memory', async () => {
    const fake = await installFakeClientState();
    // The page holds del {x}; a console revert has since stored an empty changelist.
    const memory = cl([], ['x.txt']);
    fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: [], del: [], delFolders: [] }));
    const outcome = await editChangelist(scope, (c) => ({ ...c, add: new Set([...c.add, 'y.txt']) }), () => memory);
    expect([...outcome.record.del]).toEqual([]);
    expect(parseChangelist(fake.records.get(changelistKey(scope))!)).toEqual(cl(['y.txt']));
  });

  it('sees every save queued before it, and saves nothing when the edit changes nothing', async () => {
    const fake = await installFakeClientState();
    fake.hold();
    void saveChangelist(scope, cl(['a']));
    const edited = editChangelist(scope, (c) => (c.add.has('a') ? null : cl(['wrong'])), () => cl());
    fake.release();
    const outcome = await edited;
    expect(outcome.changed).toBe(false);
    expect([...outcome.record.add]).toEqual(['a']);
    expect(fake.saves).toHaveLength(1);
  });

  it('edits the fallback when the stored record cannot be loaded', async () => {
    const fake = await installFakeClientState();
    fake.failingLoads.add(changelistKey(scope));
    const outcome = await editChangelist(scope, (c) => ({ ...c, add: new Set([...c.add, 'b']) }), () => cl(['a']));
    expect([...outcome.record.add]).toEqual(['a', 'b']);
    expect(outcome.saved).toBe(true);
  });
});
