import { describe, expect, test } from 'vitest';
import { fakeDataApi } from '../../testing/fakeDataApi';
import { EMPTY_RECORD, NO_PROJECT, ServerDataStore, sameJson } from './store';

const LOCK = { username: 'ana', deviceId: 'd1', deviceName: 'laptop' };

function setup() {
  const store = new ServerDataStore();
  let changes = 0;
  store.subscribe(() => (changes += 1));
  return { store, fake: fakeDataApi(), changes: () => changes };
}

describe('storing answers', () => {
  test('two equal users answers change the record once', async () => {
    const { store, fake, changes } = setup();
    fake.auto.getUsers = () => ({ ok: true, users: [{ username: 'ana' }] });
    await store.fetchUsers(fake.api, 'p1');
    const first = store.record('p1');
    await store.fetchUsers(fake.api, 'p1');
    expect(changes()).toBe(1);
    expect(store.record('p1')).toBe(first);
    expect(first).toMatchObject({ users: [{ username: 'ana' }], usersLoaded: true });
  });

  test('a 304 keeps the tree and its ETag and answers null; a failure keeps the tree, records the error and drops the ETag', async () => {
    const { store, fake } = setup();
    fake.auto.getDepotTree = () => ({ ok: true, etag: '"r1"', children: [{ name: 'a', type: 'file' }], modifiedMs: 5, headRevision: 1 });
    const fresh = await store.fetchDepotTree(fake.api, 'p1');
    expect(fresh).toMatchObject({ headRevision: 1 });
    const stored = store.record('p1');
    expect(stored).toMatchObject({ depotTree: { children: [{ name: 'a' }], modifiedMs: 5 }, headRevision: 1, depotError: null });

    fake.auto.getDepotTree = (etag) => ({ ok: true, notModified: true, etag });
    expect(await store.fetchDepotTree(fake.api, 'p1')).toBeNull();
    expect(store.record('p1')).toBe(stored);
    expect(store.etag('p1')).toBe('"r1"');

    fake.auto.getDepotTree = () => ({ ok: false, status: 500, error: 'Server error (500)' });
    expect(await store.fetchDepotTree(fake.api, 'p1')).toBeNull();
    expect(store.record('p1')).toMatchObject({ depotTree: stored.depotTree, depotError: 'Server error (500)' });

    fake.auto.getDepotTree = () => ({ ok: true, etag: '"r1"', children: [{ name: 'a', type: 'file' }], modifiedMs: 5, headRevision: 1 });
    expect(await store.fetchDepotTree(fake.api, 'p1')).not.toBeNull();
    expect(fake.calls('getDepotTree')).toEqual([[null], ['"r1"'], ['"r1"'], [null]]);
    // The same tree as before is stored again after the failure, clearing the error.
    expect(store.record('p1').depotError).toBeNull();
  });

  test('a failed request of another set leaves the record; maps keyed by outside text have no prototype', async () => {
    const { store, fake } = setup();
    fake.auto.getLocks = () => ({ ok: true, locks: JSON.parse('{"__proto__": {"username": "x"}, "a.txt": {"username": "ana"}}') });
    await store.fetchLocks(fake.api, 'p1');
    const locks = store.record('p1').locks;
    expect(Object.getPrototypeOf(locks)).toBeNull();
    expect(locks.constructor).toBeUndefined();
    expect(Object.keys(locks)).toEqual(['__proto__', 'a.txt']);
    fake.auto.getLocks = () => ({ ok: false, error: 'nope' });
    await store.fetchLocks(fake.api, 'p1');
    expect(store.record('p1').locks).toBe(locks);
  });

  test('signing out drops everything, and answers of the old session are dropped', async () => {
    const { store, fake } = setup();
    fake.auto.getIgnore = () => ({ ok: true, text: '*.o' });
    await store.fetchIgnore(fake.api, 'p1');
    const slow = store.fetchUsers(fake.api, 'p1');
    store.reset();
    expect(store.record('p1')).toBe(EMPTY_RECORD);
    fake.take('getUsers').resolve({ ok: true, users: [{ username: 'old' }] });
    await slow;
    expect(store.record('p1')).toBe(EMPTY_RECORD);
    expect(store.record(NO_PROJECT)).toBe(EMPTY_RECORD);
  });
});

describe('answers apply in the order their requests started', () => {
  test('an older answer after a newer one is dropped, a failure counting as an answer', async () => {
    const { store, fake } = setup();
    const older = store.fetchLocks(fake.api, 'p1');
    const newer = store.fetchLocks(fake.api, 'p1');
    fake.take('getLocks', 1).resolve({ ok: false, error: 'down' });
    await newer;
    fake.take('getLocks').resolve({ ok: true, locks: { 'a.txt': LOCK } });
    await older;
    expect(store.record('p1').locks).toEqual({});
  });

  test('a local lock change drops answers of requests started before it, not after', async () => {
    const { store, fake } = setup();
    const before = store.fetchLocks(fake.api, 'p1');
    store.setLocks('p1', {});
    fake.take('getLocks').resolve({ ok: true, locks: { 'a.txt': LOCK } });
    await before;
    expect(store.record('p1').locks).toEqual({});
    const after = store.fetchLocks(fake.api, 'p1');
    fake.take('getLocks').resolve({ ok: true, locks: {} });
    await after;
    // Forgotten by the local change, so even an equal answer is stored (a new object).
    expect(store.record('p1').locks).toEqual({});
    store.setLocks('p1', null);
    expect(store.record('p1').locks).toEqual({});
  });

  test('a tree request overtaken by a later one resolves to null and stores nothing', async () => {
    const { store, fake } = setup();
    const older = store.fetchDepotTree(fake.api, 'p1');
    const newer = store.fetchDepotTree(fake.api, 'p1');
    fake.take('getDepotTree', 1).resolve({ ok: true, etag: '"r2"', children: [{ name: 'new.txt', type: 'file' }], headRevision: 2 });
    expect(await newer).not.toBeNull();
    fake.take('getDepotTree').resolve({ ok: true, etag: '"r1"', children: [], headRevision: 1 });
    expect(await older).toBeNull();
    expect(store.record('p1').headRevision).toBe(2);
    expect(store.etag('p1')).toBe('"r2"');
  });

  test('a meeting saved after a poll started drops that poll; each project orders its own sets', async () => {
    const { store, fake } = setup();
    const poll = store.fetchAvailability(fake.api, 'p1');
    const other = store.fetchAvailability(fake.api, 'p2');
    fake.auto.createMeeting = () => ({ ok: true, meeting: { id: 7, subject: 'Plan' } });
    await store.saveMeeting(fake.api, 'p1', { weekNumber: 1, startDay: 0, startHour: 9, endDay: 0, endHour: 10, subject: 'Plan' });
    fake.take('getAvailability').resolve({ ok: true, availability: {}, meetings: [] });
    fake.take('getAvailability').resolve({ ok: true, availability: { bo: ['1-9'] }, meetings: [] });
    await Promise.all([poll, other]);
    expect(store.record('p1').meetings).toEqual([{ id: 7, subject: 'Plan' }]);
    expect(store.record('p2').availability).toEqual({ bo: ['1-9'] });

    fake.auto.updateMeeting = (id, meeting) => ({ ok: true, meeting: { id, ...(meeting as object), subject: 'Moved' } });
    await store.saveMeeting(fake.api, 'p1', { weekNumber: 1, startDay: 1, startHour: 9, endDay: 1, endHour: 10, subject: 'x' }, 7);
    expect(store.record('p1').meetings).toHaveLength(1);
    expect(store.record('p1').meetings[0]).toMatchObject({ id: 7, subject: 'Moved' });
    fake.auto.deleteMeeting = () => ({ ok: true });
    await store.removeMeeting(fake.api, 'p1', 7);
    expect(store.record('p1').meetings).toEqual([]);
  });
});

describe('own availability', () => {
  test('one PUT at a time, the latest slots waiting; polls before it settled are dropped', async () => {
    const { store, fake } = setup();
    store.setMyAvailability(fake.api, 'p1', 'ana', ['2-9', '1-10']);
    expect(store.record('p1').availability).toEqual({ ana: ['1-10', '2-9'] });
    const pollDuringPut = store.fetchAvailability(fake.api, 'p1');
    store.setMyAvailability(fake.api, 'p1', 'ana', ['3-3']);
    store.setMyAvailability(fake.api, 'p1', 'ana', ['4-4']);
    expect(fake.calls('request')).toEqual([['PUT', '/api/availability/me', { json: { slots: ['1-10', '2-9'] }, headers: { 'X-Project': 'p1' } }]]);
    const pollBeforeSettle = store.fetchAvailability(fake.api, 'p1');

    fake.take('getAvailability').resolve({ ok: true, availability: { ana: ['old'] }, meetings: [] });
    await pollDuringPut;
    expect(store.record('p1').availability).toEqual({ ana: ['4-4'] });

    fake.take('request').resolve({ ok: true });
    await fake.settle();
    expect(fake.calls('request').map((c) => (c[2] as { json: unknown }).json)).toEqual([{ slots: ['1-10', '2-9'] }, { slots: ['4-4'] }]);
    fake.take('request').resolve({ ok: false, error: 'down' });
    await fake.settle();
    fake.take('getAvailability').resolve({ ok: true, availability: { ana: ['old'] }, meetings: [] });
    await pollBeforeSettle;
    expect(store.record('p1').availability).toEqual({ ana: ['4-4'] });

    // The next poll puts the server's list back, even when it kept the old one.
    const next = store.fetchAvailability(fake.api, 'p1');
    fake.take('getAvailability').resolve({ ok: true, availability: { ana: ['old'] }, meetings: [] });
    await next;
    expect(store.record('p1')).toMatchObject({ availability: { ana: ['old'] }, availabilityLoaded: true });
  });
});

// Stored answers are compared as their JSON texts would be, without printing them.
test.each([
  ['{"a":1,"b":[1,2]}', '{"a":1,"b":[1,2]}'],
  ['{"a":1,"b":2}', '{"b":2,"a":1}'],
  ['[1,2]', '[2,1]'],
  ['{"a":[]}', '{"a":{}}'],
  ['{"a":null}', '{}'],
  ['{"a":"1"}', '{"a":1}'],
  ['[{"x":true}]', '[{"x":false}]'],
  ['{"__proto__":{"x":1}}', '{"__proto__":{"x":1}}'],
  ['{"__proto__":{"x":1}}', '{"__proto__":{"x":2}}'],
  ['0', '-0'],
])('sameJson(%s, %s) agrees with comparing the texts', (a, b) => {
  const left: unknown = JSON.parse(a);
  const right: unknown = JSON.parse(b);
  expect(sameJson(left, right)).toBe(JSON.stringify(left) === JSON.stringify(right));
});
