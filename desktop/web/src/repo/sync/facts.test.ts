import { describe, expect, it } from 'vitest';
import {
  applyDeletionMarks,
  deletionMarks,
  flattenListing,
  hasRealLocalChanges,
  isEdited,
  baseFacts,
  missingPaths,
  nextManifest,
  withBaseHashes,
  writableFixes,
  type LocalFile,
  type ServerFile,
} from './facts';
import { emptyChangelist, type Manifest } from './records';

const lf = (hash: string | null, writable: boolean | null = false): LocalFile => ({ hash, writable, sizeBytes: 1 });
const sf = (hash: string | null, headRevision: number | null = 1): ServerFile => ({ hash, sizeBytes: 1, headRevision });
const map = <V>(entries: Record<string, V>) => new Map(Object.entries(entries));

describe('hasRealLocalChanges', () => {
  const server = map({ same: sf('h1'), moved: sf('h2'), nohash: sf(null) });
  it.each([
    ['not local', 'gone', {}, {}, false, false],
    ['unhashed local file', 'same', { same: lf(null) }, {}, false, true],
    ['equal to the server copy without a manifest entry', 'same', { same: lf('h1') }, {}, false, false],
    ['differs from the server, no manifest entry', 'moved', { moved: lf('x') }, {}, true, true],
    ['differs from the server, null manifest entry', 'moved', { moved: lf('x') }, { moved: null }, true, true],
    ['unchanged since its base, server moved on', 'moved', { moved: lf('b') }, { moved: 'b' }, false, false],
    ['edited since its base', 'moved', { moved: lf('x') }, { moved: 'b' }, true, true],
    ['server file without hash, equal to base', 'nohash', { nohash: lf('b') }, { nohash: 'b' }, false, false],
    ['local only, hashed, no base', 'new', { new: lf('n') }, {}, true, true],
  ])('%s', (_name, path, local, manifest, expected, strict) => {
    const l = map<LocalFile>(local);
    const m: Manifest = map<string | null>(manifest);
    expect(hasRealLocalChanges(path, l, server, m)).toBe(expected);
    expect(hasRealLocalChanges(path, l, server, m, { unhashedCounts: true })).toBe(strict);
  });
});

describe('isEdited', () => {
  it.each([
    ['differs from server and base', 'x', 'h', 'b', [], true],
    ['differs from server, no base', 'x', 'h', null, [], true],
    ['equals its base (server moved on)', 'b', 'h', 'b', [], false],
    ['equals the server', 'h', 'h', 'b', [], false],
    ['marked for delete', 'x', 'h', 'b', ['p'], false],
    ['local hash unknown', null, 'h', 'b', [], false],
  ])('%s', (_name, local, server, base, del, expected) => {
    const m: Manifest = base === null ? new Map() : new Map([['p', base]]);
    expect(isEdited('p', map({ p: lf(local) }), map({ p: sf(server) }), m, new Set(del))).toBe(expected);
  });
});

describe('flattenListing', () => {
  it('joins folder names and notes unreadable folders', () => {
    const facts = flattenListing([
      { name: 'a', type: 'folder', children: [{ name: 'b.txt', type: 'file', hash: 'h', writable: true, sizeBytes: 3 }] },
      { name: 'locked', type: 'folder', unreadable: true },
      { name: 'c.txt', type: 'file' },
    ]);
    expect([...facts.files.keys()]).toEqual(['a/b.txt', 'c.txt']);
    expect(facts.files.get('a/b.txt')).toEqual({ hash: 'h', writable: true, sizeBytes: 3 });
    expect(facts.files.get('c.txt')).toEqual({ hash: null, writable: null, sizeBytes: 0 });
    expect([...facts.unreadable]).toEqual(['locked']);
  });
});

describe('manifest upkeep', () => {
  const server = map({ 'a.txt': sf('ha'), 'b.txt': sf('hb'), 'locked/x.txt': sf('hx'), 'd/e.txt': sf('he') });
  const facts = (files: Record<string, LocalFile>, unreadable: string[] = []) => ({
    files: map(files),
    unreadable: new Set(unreadable),
  });

  it.each([
    ['a synced file deleted outside the app', { 'a.txt': 'ha', 'b.txt': 'hb' }, { 'b.txt': lf('hb') }, [], ['a.txt']],
    ['nothing below an unreadable folder', { 'locked/x.txt': 'hx', 'b.txt': 'hb' }, { 'b.txt': lf('hb') }, ['locked'], []],
    ['a listing without files marks nothing', { 'a.txt': 'ha', 'b.txt': 'hb' }, {}, [], []],
    ['the folder itself unreadable is not a parent of itself', { locked: 'h' }, { 'b.txt': lf('hb') }, ['locked'], ['locked']],
    // As many entries as files, but not the same paths.
    ['one file renamed outside the app', { 'a.txt': 'ha', 'b.txt': 'hb' }, { 'b.txt': lf('hb'), 'c.txt': lf('ha') }, [], ['a.txt']],
  ])('missing: %s', (_name, manifest, files, unreadable, expected) => {
    expect(missingPaths(map<string | null>(manifest), facts(files, unreadable))).toEqual(expected);
  });

  it('marks missing server files for delete once and takes missing adds out of add', () => {
    const c = emptyChangelist();
    c.add.add('new.txt');
    c.del.add('b.txt');
    const marks = deletionMarks(['a.txt', 'b.txt', 'new.txt'], server, c);
    expect(marks).toEqual({ markDel: ['a.txt'], unAdd: ['new.txt'] });
    const next = applyDeletionMarks(c, marks)!;
    expect([...next.del]).toEqual(['b.txt', 'a.txt']);
    expect([...next.add]).toEqual([]);
    // Applied to a record where a console command already did the same: no change.
    expect(applyDeletionMarks(next, marks)).toBeNull();
  });

  it('keeps server hashes for equal files, old entries otherwise, and null for never-synced files', () => {
    const old = map<string | null>({ 'a.txt': 'old-a', 'b.txt': 'base-b', 'gone.txt': 'g', 'locked/x.txt': 'hx' });
    const next = nextManifest(
      old,
      facts({ 'a.txt': lf('ha'), 'b.txt': lf('edited'), 'new.txt': lf('n'), 'nohash.txt': lf(null) }, ['locked']),
      server,
    );
    expect(Object.fromEntries(next!)).toEqual({
      'a.txt': 'ha',
      'b.txt': 'base-b',
      'new.txt': null,
      'nohash.txt': null,
      'locked/x.txt': 'hx',
    });
    expect(nextManifest(next!, facts({ 'a.txt': lf('ha'), 'b.txt': lf('edited'), 'new.txt': lf('n'), 'nohash.txt': lf(null) }, ['locked']), server)).toBeNull();
  });

  it('asks each manifest and listing once, and answers a changed listing afresh', () => {
    const old = map<string | null>({ 'a.txt': 'ha', 'b.txt': 'old-b' });
    const listing = facts({ 'a.txt': lf('ha'), 'b.txt': lf('edited') });
    expect(baseFacts(old, listing.files)).toMatchObject({ covered: true, unsynced: ['b.txt'] });
    expect(baseFacts(old, listing.files)).toBe(baseFacts(old, listing.files));
    expect(nextManifest(old, listing, server)).toBeNull();
    // The server now has the edited content: the base moves to it.
    const caughtUp = facts({ 'a.txt': lf('ha'), 'b.txt': lf('hb') });
    expect(baseFacts(old, caughtUp.files)).toMatchObject({ covered: true, unsynced: ['b.txt'] });
    expect(Object.fromEntries(nextManifest(old, caughtUp, server)!)).toEqual({ 'a.txt': 'ha', 'b.txt': 'hb' });
    const added = facts({ 'a.txt': lf('ha'), 'n.txt': lf(null) });
    expect(baseFacts(old, added.files)).toMatchObject({ covered: false, unsynced: [] });
    expect(missingPaths(old, added)).toEqual(['b.txt']);
  });

  // The manifest is walked beside the listing while both list the same paths in the same order;
  // any other order must give the same answer.
  it.each([
    ['in listing order', ['a.txt', 'b.txt', 'c.txt', 'd.txt'], true],
    ['in reverse order', ['d.txt', 'c.txt', 'b.txt', 'a.txt'], true],
    ['with an extra entry first', ['x.txt', 'a.txt', 'b.txt', 'c.txt', 'd.txt'], true],
    ['with an entry missing in the middle', ['a.txt', 'c.txt', 'd.txt'], false],
    ['with entries swapped after the first', ['a.txt', 'c.txt', 'b.txt', 'd.txt'], true],
  ])('finds the same bases with the manifest %s', (_name, order, covered) => {
    const bases: Record<string, string | null> = { 'a.txt': 'ha', 'b.txt': 'old-b', 'c.txt': null, 'd.txt': 'hd', 'x.txt': 'hx' };
    const manifest: Manifest = new Map(order.map((path) => [path, bases[path]!]));
    const listing = map({ 'a.txt': lf('ha'), 'b.txt': lf('edited'), 'c.txt': lf('hc'), 'd.txt': lf('hd') });
    const found = baseFacts(manifest, listing);
    const unsynced = ['b.txt', 'c.txt'];
    expect(found).toEqual({
      covered,
      unsynced,
      unsyncedFiles: unsynced.map((path) => listing.get(path)),
      unsyncedBases: unsynced.map((path) => manifest.get(path)),
    });
    expect(found.unsyncedBases).toEqual(covered ? ['old-b', null] : [undefined, null]);
  });

  it('leaves the manifest alone when the listing holds no file', () => {
    expect(nextManifest(map<string | null>({ 'a.txt': 'ha' }), facts({}), server)).toBeNull();
    expect(nextManifest(new Map(), facts({}), server)).toBeNull();
  });

  it('records base hashes of paths the server knows, and reports no change as null', () => {
    const old = map<string | null>({ 'a.txt': null });
    const next = withBaseHashes(old, ['a.txt', 'unknown.txt'], server)!;
    expect(Object.fromEntries(next)).toEqual({ 'a.txt': 'ha' });
    expect(old.get('a.txt')).toBeNull();
    expect(withBaseHashes(next, ['a.txt'], server)).toBeNull();
  });
});

describe('writableFixes', () => {
  const server = map({ 'mine.txt': sf('h'), 'free.txt': sf('h'), 'ro.txt': sf('h') });
  const local = map({ 'mine.txt': lf('h', false), 'free.txt': lf('h', true), 'ro.txt': lf('h', false), 'local.txt': lf('l', true), 'unknown.txt': lf('h', null) });
  const locks = { 'mine.txt': { username: 'Ann', deviceId: 'd1', deviceName: 'Laptop' } };
  it.each([
    ['checkouts writable, others read-only', { username: 'ann', deviceId: 'd1' }, false, ['free.txt'], ['mine.txt']],
    ['the same user on another device holds no lock here', { username: 'ann', deviceId: 'd2' }, false, ['free.txt'], []],
    ['unchecked edits allowed: every synced file writable', { username: 'ann', deviceId: 'd1' }, true, [], ['mine.txt', 'ro.txt']],
  ])('%s', (_name, me, allow, readOnly, writable) => {
    expect(writableFixes(local, server, locks, me, allow)).toEqual({ makeReadOnly: readOnly, makeWritable: writable });
  });

  it('finds the files to make writable through the locks, in their order, and follows a new listing', () => {
    const both = { 'ro.txt': { username: 'ann', deviceId: 'd1', deviceName: 'Laptop' }, ...locks };
    const me = { username: 'ann', deviceId: 'd1' };
    expect(writableFixes(local, server, both, me, false)).toEqual({ makeReadOnly: ['free.txt'], makeWritable: ['ro.txt', 'mine.txt'] });
    const relisted = map({ ...Object.fromEntries(local), 'free.txt': lf('h', false), 'ro.txt': lf('h', true) });
    expect(writableFixes(relisted, server, both, me, false)).toEqual({ makeReadOnly: [], makeWritable: ['mine.txt'] });
  });
});
