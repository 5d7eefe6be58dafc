import { act, render, renderHook } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { fakeDataApi } from '../../testing/fakeDataApi';
import { ConnectionContext, type Account, type ConnectionValue } from '../connection';
import { POLL_INTERVAL_MS, ServerDataProvider, useServerData, type ServerDataValue } from '.';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const ACCOUNT: Account = {
  username: 'Ana',
  displayName: 'Ana Own',
  avatarUrl: 'data:own',
  timezone: 'Europe/Oslo',
  status: 'busy',
  role: 'member',
  devices: [],
  deviceName: 'laptop',
};

type Conn = Pick<ConnectionValue, 'api' | 'loggedIn' | 'projectReady' | 'activeProjectId' | 'account'>;

// A connection whose values the test changes; the server data provider below it.
function mount(initial: Conn) {
  let setConn!: (c: Conn) => void;
  let renders = 0;
  const seen: { value: ServerDataValue | null } = { value: null };
  function Harness({ children }: { children: ReactNode }) {
    const [conn, set] = useState(initial);
    setConn = set;
    return (
      <ConnectionContext.Provider value={conn as unknown as ConnectionValue}>
        <ServerDataProvider>{children}</ServerDataProvider>
      </ConnectionContext.Provider>
    );
  }
  function Reader() {
    seen.value = useServerData();
    renders += 1;
    return null;
  }
  render(
    <Harness>
      <Reader />
    </Harness>,
  );
  return {
    get value() {
      return seen.value!;
    },
    renders: () => renders,
    set: (c: Partial<Conn>) => act(() => setConn({ ...initial, ...c })),
  };
}

const tick = () => act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS));

function answering() {
  const fake = fakeDataApi();
  fake.auto.getUsers = () => ({ ok: true, users: [{ username: 'ana', displayName: 'Server Ana', status: '' }, { username: 'bo', avatar: '/av/bo.png' }] });
  fake.auto.getDepotTree = (etag) => (etag ? { ok: true, notModified: true, etag } : { ok: true, etag: '"r1"', children: [], modifiedMs: 1, headRevision: 3 });
  fake.auto.getLocks = () => ({ ok: true, locks: {} });
  fake.auto.getAvailability = () => ({ ok: true, availability: {}, meetings: [] });
  fake.auto.getIgnore = () => ({ ok: true, text: '' });
  return fake;
}

const order = (fake: ReturnType<typeof fakeDataApi>, from = 0) => fake.log.slice(from).map((c) => c.name);

test('with a ready project: everything at once, then every 20 s in poll order, the tree with its ETag, no re-render', async () => {
  const fake = answering();
  const view = mount({ api: fake.api, loggedIn: true, projectReady: true, activeProjectId: 'p1', account: ACCOUNT });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(order(fake)).toEqual(['getUsers', 'getDepotTree', 'getLocks', 'getAvailability', 'getIgnore']);
  expect(view.value.headRevision).toBe(3);
  const renders = view.renders();
  const value = view.value;
  await tick();
  expect(order(fake, 5)).toEqual(['getUsers', 'getLocks', 'getAvailability', 'getDepotTree', 'getIgnore']);
  expect(fake.calls('getDepotTree').at(-1)).toEqual(['"r1"']);
  expect(view.renders()).toBe(renders);
  expect(view.value).toBe(value);
});

test('signed in without a ready project only the users are polled, under the no-project key', async () => {
  const fake = answering();
  const view = mount({ api: fake.api, loggedIn: true, projectReady: false, activeProjectId: null, account: ACCOUNT });
  await act(() => vi.advanceTimersByTimeAsync(0));
  await tick();
  await tick();
  expect(order(fake)).toEqual(['getUsers', 'getUsers', 'getUsers']);
  expect(view.value.usersLoaded).toBe(true);
  // The project's record starts empty; the no-project users stay behind.
  view.set({ projectReady: true, activeProjectId: 'p1' });
  expect(view.value.usersLoaded).toBe(false);
});

test('the own entry is overlaid from the account; getUser falls back for unknown names', async () => {
  const fake = answering();
  const view = mount({ api: fake.api, loggedIn: true, projectReady: false, activeProjectId: null, account: ACCOUNT });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(view.value.users[0]).toEqual({ username: 'ana', displayName: 'Ana Own', status: 'busy', timezone: 'Europe/Oslo', online: true });
  expect(view.value.users[1]).toEqual({ username: 'bo', avatar: '/av/bo.png' });
  expect(view.value.getUser('ANA')).toEqual({ username: 'ana', displayName: 'Ana Own', avatarUrl: 'data:own' });
  expect(view.value.getUser('bo')).toEqual({ username: 'bo', displayName: 'bo', avatarUrl: 'https://srv/av/bo.png' });
  expect(view.value.getUser('@@kim')).toEqual({ username: '@@kim', displayName: 'Kim', avatarUrl: null });
  expect(view.value.getUser('@').displayName).toBe('User');
});

test('switching A to B and back shows A at once, then fresh answers; signing out drops everything', async () => {
  const fake = answering();
  fake.auto.getLocks = () => ({ ok: true, locks: { [`${fake.api.activeProjectId}.txt`]: { username: 'ana', deviceId: 'd', deviceName: 'n' } } });
  fake.api.activeProjectId = 'A';
  const view = mount({ api: fake.api, loggedIn: true, projectReady: true, activeProjectId: 'A', account: ACCOUNT });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(Object.keys(view.value.locks)).toEqual(['A.txt']);
  fake.api.activeProjectId = 'B';
  view.set({ activeProjectId: 'B' });
  expect(Object.keys(view.value.locks)).toEqual([]);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(Object.keys(view.value.locks)).toEqual(['B.txt']);
  // Back on A: its last data at once, while A's fresh requests are still out.
  const asked = fake.calls('getLocks').length;
  fake.auto.getLocks = () => new Promise(() => {});
  fake.api.activeProjectId = 'A';
  view.set({ activeProjectId: 'A' });
  expect(Object.keys(view.value.locks)).toEqual(['A.txt']);
  expect(fake.calls('getLocks')).toHaveLength(asked + 1);

  view.set({ api: null, loggedIn: false, projectReady: false, activeProjectId: null });
  view.set({ api: fake.api, loggedIn: true, projectReady: true, activeProjectId: 'A' });
  expect(view.value.locks).toEqual({});
  expect(view.value.depotTree).toBeNull();

  // A sign-in with another client, without signing out between: nothing of the first session stays.
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(view.value.depotTree).not.toBeNull();
  const other = answering();
  other.auto.getDepotTree = () => new Promise(() => {});
  view.set({ api: other.api, loggedIn: true, projectReady: true, activeProjectId: 'A' });
  expect(view.value.depotTree).toBeNull();
});

test('own slots show at once; without a client operations answer "Not connected."', async () => {
  const fake = answering();
  fake.auto.request = () => ({ ok: true });
  const view = mount({ api: fake.api, loggedIn: true, projectReady: true, activeProjectId: 'p1', account: ACCOUNT });
  await act(() => vi.advanceTimersByTimeAsync(0));
  act(() => view.value.setMyAvailability(['1-9']));
  expect(view.value.availability).toEqual({ Ana: ['1-9'] });
  view.set({ api: null, loggedIn: false, account: null });
  expect(await view.value.fetchRevisionPage({ limit: 5 })).toEqual({ ok: false, error: 'Not connected.' });
  expect(await view.value.saveMeeting({ weekNumber: 1, startDay: 0, startHour: 0, endDay: 0, endHour: 1, subject: '' })).toEqual({ ok: false, error: 'Not connected.' });
  expect(await view.value.refreshDepotTree()).toBeNull();
});

test('useServerData outside its provider throws', () => {
  expect(() => renderHook(() => useServerData())).toThrow('useServerData must be used within ServerDataProvider');
});
