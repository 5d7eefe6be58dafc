import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../shell/storage';
import type { LocalFile, ServerFile } from './facts';
import {
  checkoutConflicts,
  checkoutWarningKey,
  deletionCandidates,
  readWarningStore,
  staleBases,
  staleWarningKey,
  writeWarningStore,
} from './warnings';

const lf = (hash: string | null): LocalFile => ({ hash, writable: false, sizeBytes: 1 });
const sf = (hash: string | null, headRevision: number | null = 3): ServerFile => ({ hash, sizeBytes: 1, headRevision });
const map = <V>(entries: Record<string, V>) => new Map(Object.entries(entries));
const none = new Set<string>();

describe('files deleted on the server', () => {
  const local = map({ 'old/x.txt': lf('hx'), 'kept.txt': lf('hk'), 'new.txt': lf('hn'), 'sub.txt': lf('hs') });
  const server = map({ 'kept.txt': sf('hk') });
  const manifest = map<string | null>({ 'old/x.txt': 'hx', 'kept.txt': 'hk', 'new.txt': null, 'sub.txt': 'hs' });

  it('offers synced files and files the previous tree had, less marked, answered and just-submitted ones', () => {
    const previous = map({ 'kept.txt': sf('hk'), 'new.txt': sf('hn') });
    const base = { previous, server, manifest, local, del: none, answered: none, recent: none };
    expect(deletionCandidates(base).sort()).toEqual(['new.txt', 'old/x.txt', 'sub.txt']);
    expect(deletionCandidates({ ...base, del: new Set(['old/x.txt']), answered: new Set(['new.txt']), recent: new Set(['sub.txt']) })).toEqual([]);
  });

  it('does not treat a first tree (no previous map) or a never-synced local file as deleted', () => {
    expect(deletionCandidates({ previous: null, server, manifest, local, del: none, answered: none, recent: none }).sort()).toEqual([
      'old/x.txt',
      'sub.txt',
    ]);
    expect(
      deletionCandidates({ previous: new Map(), server, manifest: new Map(), local, del: none, answered: none, recent: none }),
    ).toEqual([]);
  });
});

describe('checkout conflicts', () => {
  const local = map({ 'a.txt': lf('edited'), 'b.txt': lf('hb') });
  const server = map({ 'a.txt': sf('ha'), 'b.txt': sf('hb') });
  const manifest = map<string | null>({ 'a.txt': 'ha', 'b.txt': 'hb' });
  const me = { username: 'Ann', deviceId: 'd1' };
  const lock = (username: string, deviceId: string) => ({ username, deviceId, deviceName: 'Other' });

  it.each([
    ['a teammate on an edited file', { 'a.txt': lock('bob', 'd9') }, [checkoutWarningKey('a.txt', lock('bob', 'd9'))]],
    ['my own other device counts as a teammate', { 'a.txt': lock('ann', 'd2') }, ['a.txt::ann::d2']],
    ['a teammate signed in on this device counts', { 'a.txt': lock('bob', 'd1') }, ['a.txt::bob::d1']],
    ['my lock here does not', { 'a.txt': lock('ANN', 'd1') }, []],
    ['nor does it spelled as I am', { 'a.txt': lock('Ann', 'd1') }, []],
    ['an unedited file does not', { 'b.txt': lock('bob', 'd9') }, []],
  ])('%s', (_name, locks, keys) => {
    const found = checkoutConflicts({ locks, me, local, server, manifest, del: none, warned: none });
    expect(found.map((f) => f.key)).toEqual(keys);
  });

  it('warns once per holder and device', () => {
    const locks = { 'a.txt': lock('bob', 'd9') };
    const warned = new Set(['a.txt::bob::d9']);
    expect(checkoutConflicts({ locks, me, local, server, manifest, del: none, warned })).toEqual([]);
    const other = checkoutConflicts({ locks: { 'a.txt': lock('bob', 'd8') }, me, local, server, manifest, del: none, warned });
    expect(other).toEqual([{ path: 'a.txt', key: 'a.txt::bob::d8', username: 'bob' }]);
  });
});

describe('stale bases', () => {
  it.each([
    ['server, local and base pairwise different', sf('h3', 3), 'mine', 'h2', ['a.txt::h3'], ['revision 3']],
    ['no head revision', sf('h3', null), 'mine', 'h2', ['a.txt::h3'], ['new revision']],
    ['local unchanged since its base', sf('h3'), 'h2', 'h2', [], []],
    ['local equal to the server', sf('h3'), 'h3', 'h2', [], []],
    ['no base', sf('h3'), 'mine', null, [], []],
  ])('%s', (_name, server, local, base, keys, notes) => {
    const found = staleBases({
      server: map({ 'a.txt': server }),
      local: map({ 'a.txt': lf(local) }),
      manifest: base === null ? new Map() : map<string | null>({ 'a.txt': base }),
      del: none,
      warned: none,
    });
    expect(found.map((f) => f.key)).toEqual(keys);
    expect(found.map((f) => f.note)).toEqual(notes);
  });

  it('lists stale files in server order, whatever the listing’s order', () => {
    const found = staleBases({
      server: map({ 'z.txt': sf('z3', 3), 'a.txt': sf('a3', 3), 'm.txt': sf('m2', 2) }),
      local: map({ 'a.txt': lf('a-mine'), 'm.txt': lf('m2'), 'z.txt': lf('z-mine') }),
      manifest: map<string | null>({ 'a.txt': 'a1', 'm.txt': 'm1', 'z.txt': 'z1' }),
      del: none,
      warned: none,
    });
    expect(found.map((f) => f.path)).toEqual(['z.txt', 'a.txt']);
  });

  it('reads each file’s base from the manifest whatever the manifest’s order', () => {
    const input = {
      server: map({ 'a.txt': sf('a3', 3), 'm.txt': sf('m3', 3), 'z.txt': sf('z3', 3) }),
      local: map({ 'a.txt': lf('a-mine'), 'm.txt': lf('m-mine'), 'z.txt': lf('z1') }),
      del: none,
      warned: none,
    };
    for (const manifest of [
      map<string | null>({ 'a.txt': 'a1', 'm.txt': 'm1', 'z.txt': 'z1' }),
      map<string | null>({ 'z.txt': 'z1', 'a.txt': 'a1', 'm.txt': 'm1' }),
      map<string | null>({ 'a.txt': 'a1', 'z.txt': 'z1', 'm.txt': 'm1' }),
    ]) {
      expect(staleBases({ ...input, manifest }).map((f) => f.key)).toEqual(['a.txt::a3', 'm.txt::m3']);
    }
  });

  it('is raised again for a new server hash, not for a known one or a marked delete', () => {
    const input = { server: map({ 'a.txt': sf('h4', 4) }), local: map({ 'a.txt': lf('mine') }), manifest: map<string | null>({ 'a.txt': 'h2' }) };
    expect(staleBases({ ...input, del: none, warned: new Set([staleWarningKey('a.txt', 'h3')]) })).toHaveLength(1);
    expect(staleBases({ ...input, del: none, warned: new Set(['a.txt::h4']) })).toEqual([]);
    expect(staleBases({ ...input, del: new Set(['a.txt']), warned: none })).toEqual([]);
  });
});

describe('warning stores', () => {
  it('keep entries per scope and read damage as empty', () => {
    writeWarningStore(STORAGE_KEYS.warnedStale, 's1', new Set(['a::h']));
    writeWarningStore(STORAGE_KEYS.warnedStale, 's2', new Set(['b::h']));
    expect([...readWarningStore(STORAGE_KEYS.warnedStale, 's1')]).toEqual(['a::h']);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.warnedStale)!)).toEqual({ s1: ['a::h'], s2: ['b::h'] });
    localStorage.setItem(STORAGE_KEYS.answeredDeletions, '{"s1": "oops"}');
    expect(readWarningStore(STORAGE_KEYS.answeredDeletions, 's1').size).toBe(0);
    localStorage.setItem(STORAGE_KEYS.answeredDeletions, 'not json');
    expect(readWarningStore(STORAGE_KEYS.answeredDeletions, 's1').size).toBe(0);
  });
});
