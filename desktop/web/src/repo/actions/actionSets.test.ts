import { describe, expect, it } from 'vitest';
import { actionSets, addModeOf } from './actionSets';
import { ME, facts, scopeOf } from './fixtures';
import { activeFlags, idleFlags, nextRevision } from './flags';
import { selectionScope } from './scope';
import { checkoutFirst, submitItems } from './submitItems';

// A workspace with one file of each kind. Hashes: "s" server, "l" local, "b" base.
const W = facts({
  server: {
    'docs/a.txt': 'a1', // clean, unlocked
    'docs/edited.txt': 's', // edited here, not checked out
    'docs/mine.txt': 'm1', // checked out here, unchanged
    'docs/theirs.txt': 't1', // checked out by a teammate
    'docs/elsewhere.txt': 'e1', // checked out by me on another device
    'docs/deleted.txt': 'd1', // marked for delete
    'art/big tree.png': 'p1',
    'art/locked.png': 'k1', // a teammate's lock inside art
  },
  local: {
    'docs/a.txt': 'a1',
    'docs/edited.txt': 'l',
    'docs/mine.txt': 'm1',
    'docs/theirs.txt': 't1',
    'docs/elsewhere.txt': 'e1',
    'art/big tree.png': 'p1',
    'art/locked.png': 'k1',
    'notes.txt': 'n', // not added
    'plan.txt': 'q', // marked for add
    'cache.tmp': 'c', // ignored: no status
    'bad:name.txt': 'x', // naming issue
    'scratch/one.txt': 'o', // a local-only folder
  },
  status: {
    'docs/edited.txt': 'modified',
    'docs/mine.txt': 'checkedOutByMe',
    'docs/theirs.txt': 'lockedByOther',
    'docs/elsewhere.txt': 'lockedByMeElsewhere',
    'docs/deleted.txt': 'markedForDelete',
    'art/locked.png': 'lockedByOther',
    'notes.txt': 'notAdded',
    'plan.txt': 'markedForAdd',
    'bad:name.txt': 'namingIssue',
    'scratch/one.txt': 'notAdded',
  },
  locks: {
    'docs/mine.txt': ['DEV', ME.deviceId], // user names compare without case
    'docs/theirs.txt': ['mia', 'm-1'],
    'docs/elsewhere.txt': ['dev', 'dev-2'],
    'art/locked.png': ['mia', 'm-1'],
  },
  add: ['plan.txt'],
  del: ['docs/deleted.txt'],
  manifest: { 'docs/edited.txt': 'b', 'docs/a.txt': 'a1' },
});

describe('actionSets', () => {
  it('the root selects every set', () => {
    const sets = actionSets(scopeOf({ hasRoot: true }), W);
    expect(sets.checkout.sort()).toEqual(['art/big tree.png', 'docs/a.txt', 'docs/edited.txt']);
    expect(sets.add.sort()).toEqual(['notes.txt', 'scratch/one.txt']);
    expect(sets.unadd).toEqual(['plan.txt']);
    expect(sets.ignoredSelected).toEqual(['cache.tmp']);
    expect(sets.del.sort()).toEqual(['art/big tree.png', 'docs/a.txt', 'docs/edited.txt', 'docs/mine.txt']);
    expect(sets.delLocalOnly.sort()).toEqual(['bad:name.txt', 'cache.tmp', 'notes.txt', 'plan.txt', 'scratch/one.txt']);
    expect(sets.delNeedsConfirm).toBe(true);
    expect(sets.revert.sort()).toEqual(['docs/deleted.txt', 'docs/edited.txt', 'docs/mine.txt']);
    expect(sets.forceCheckin.sort()).toEqual(['art/locked.png', 'docs/elsewhere.txt', 'docs/mine.txt', 'docs/theirs.txt']);
  });

  it('a folder holding a teammate’s lock deletes its other files one by one, not the folder', () => {
    const sets = actionSets(scopeOf({ folders: ['art', 'scratch', 'empty'] }), W);
    expect(sets.del).toEqual(['art/big tree.png']);
    expect(sets.delFolders).toEqual([]);
    expect(sets.delLocalOnlyFolders).toEqual(['scratch', 'empty']);
    expect(sets.delNeedsConfirm).toBe(true); // scratch holds a local file
    expect(actionSets(scopeOf({ folders: ['empty'] }), W).delNeedsConfirm).toBe(false);
  });

  it('a folder joins delFolders unless it lies under a folder already marked', () => {
    const f = facts({ server: { 'a/b/c.txt': 'x', 'd/e.txt': 'y' }, delFolders: ['a'] });
    expect(actionSets(scopeOf({ folders: ['a/b', 'd'] }), f).delFolders).toEqual(['d']);
  });

  it.each([
    ['a naming-issue file alone', ['bad:name.txt'], { add: [], ignoredSelected: [], addMode: 'add' }],
    ['an ignored file alone', ['cache.tmp'], { add: [], ignoredSelected: ['cache.tmp'], addMode: 'add' }],
    ['ignored beside a not-added file', ['cache.tmp', 'notes.txt'], { add: ['notes.txt'], ignoredSelected: ['cache.tmp'], addMode: 'add' }],
    ['a marked-for-add file alone', ['plan.txt'], { add: [], ignoredSelected: [], addMode: 'unadd' }],
  ])('Add New: %s', (_name, files, expected) => {
    const sets = actionSets(scopeOf({ files }), W);
    expect({ add: sets.add, ignoredSelected: sets.ignoredSelected, addMode: addModeOf(sets) }).toEqual(expected);
  });

  it('the root with nothing held back takes every server file; a selected file under it is not listed twice', () => {
    const f = facts({ server: { 'a/x.txt': '1', 'a/y.txt': '2', 'b.txt': '3' }, local: { 'a/x.txt': '1' } });
    const scope = selectionScope({ selectedIds: new Set(['/w/', '/w/a/x.txt']), tree: [{ id: '/w/', type: 'folder', isRoot: true, children: [{ id: '/w/a', type: 'folder', children: [{ id: '/w/a/x.txt', type: 'file' }] }] }], anchorId: null }, '/w/');
    expect(scope).toEqual({ hasRoot: true, files: [], folders: [] });
    const sets = actionSets(scope, f);
    expect(sets.checkout).toEqual(['a/x.txt', 'a/y.txt', 'b.txt']);
    expect(sets.del).toEqual(['a/x.txt', 'a/y.txt', 'b.txt']);
  });

  it('a path such as "constructor" does not find a lock on the prototype', () => {
    const f = facts({ server: { constructor: 'x' }, local: { constructor: 'x' } });
    expect(actionSets(scopeOf({ hasRoot: true }), f).checkout).toEqual(['constructor']);
  });
});

describe('flags', () => {
  const ready = { changelistReady: true, manifestReady: true };
  it.each([
    ['the root', scopeOf({ hasRoot: true }), ready, { submit: true, checkout: true, addNew: true, delete: true, revert: true, forceCheckin: true }],
    ['nothing selected', scopeOf({}), ready, { submit: false, checkout: false, addNew: false, delete: false, revert: false, forceCheckin: false }],
    ['a teammate’s file', scopeOf({ files: ['docs/theirs.txt'] }), ready, { submit: false, checkout: false, addNew: false, delete: false, revert: false, forceCheckin: true }],
    ['the root before the changelist loaded', scopeOf({ hasRoot: true }), { changelistReady: false, manifestReady: true }, { submit: false, checkout: true, addNew: false, delete: false, revert: false, forceCheckin: true }],
    ['the root before the manifest loaded', scopeOf({ hasRoot: true }), { changelistReady: true, manifestReady: false }, { submit: false, checkout: true, addNew: true, delete: true, revert: true, forceCheckin: true }],
  ])('%s', (_name, scope, readiness, expected) => {
    const sets = actionSets(scope, W);
    const idle = idleFlags({ sets, submitItems: submitItems(scope, W), ...readiness });
    expect(idle).toEqual({ refresh: true, pull: true, ...expected });
    expect(activeFlags(idle, false)).toBe(idle);
    expect(Object.values(activeFlags(idle, true)).some(Boolean)).toBe(false);
  });
});

describe('submitItems', () => {
  it('adds, edits and deletes in that order, with the folders marked for delete', () => {
    const f = facts({
      server: { 'a.txt': 's', 'b.txt': 's', 'gone.txt': 'g', 'old/x.txt': 'o' },
      local: { 'a.txt': 'l', 'b.txt': 'l', 'new.txt': 'n' },
      locks: { 'b.txt': [ME.username, ME.deviceId] },
      add: ['new.txt', 'vanished.txt'],
      del: ['gone.txt'],
      delFolders: ['old', 'other/deep'],
    });
    expect(submitItems(scopeOf({ hasRoot: true }), f)).toEqual({
      items: [
        { path: 'new.txt', change: 'added', needsCheckout: false },
        { path: 'a.txt', change: 'edited', needsCheckout: true },
        { path: 'b.txt', change: 'edited', needsCheckout: false },
        { path: 'gone.txt', change: 'deleted', needsCheckout: false },
      ],
      folders: ['old', 'other/deep'],
    });
    expect(submitItems(scopeOf({ folders: ['old', 'other'] }), f)).toEqual({ items: [], folders: ['old', 'other/deep'] });
    expect(submitItems(scopeOf({ files: ['a.txt'] }), f).items.map((i) => i.path)).toEqual(['a.txt']);
  });

  it('knows the places of the edits to check out first in the lists it makes, as a walk finds them', () => {
    const f = facts({
      server: { 'a.txt': 's', 'b.txt': 's', 'c.txt': 's', 'out/d.txt': 's', 'gone.txt': 'g' },
      local: { 'a.txt': 'l', 'b.txt': 'l', 'c.txt': 'l', 'out/d.txt': 'l', 'new.txt': 'n', 'new2.txt': 'n' },
      locks: { 'b.txt': [ME.username, ME.deviceId] },
      add: ['new.txt', 'new2.txt'],
      del: ['gone.txt'],
    });
    for (const scope of [scopeOf({ hasRoot: true }), scopeOf({ files: ['new2.txt', 'b.txt', 'c.txt'] })]) {
      const { items } = submitItems(scope, f);
      const walked = checkoutFirst([...items]);
      expect(checkoutFirst(items)).toEqual(walked);
      expect(walked.map((i) => items[i]!.path)).toEqual(items.filter((i) => i.needsCheckout).map((i) => i.path));
    }
    expect(submitItems(scopeOf({ hasRoot: true }), f).items.filter((i) => i.needsCheckout).length).toBe(3);
  });

  it('an edit already synced at its base is not an edit', () => {
    const f = facts({ server: { 'a.txt': 's' }, local: { 'a.txt': 'l' }, manifest: { 'a.txt': 'l' } });
    expect(submitItems(scopeOf({ hasRoot: true }), f).items).toEqual([]);
  });
});

describe('nextRevision', () => {
  it.each([
    [7, 8],
    [0, 1],
    [undefined, 1],
    [Number.NaN, 1],
    [Infinity, 1],
    ['7', 1],
  ])('%s → %s', (head, expected) => {
    expect(nextRevision(head)).toBe(expected);
  });
});
