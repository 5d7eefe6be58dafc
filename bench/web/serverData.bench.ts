// One poll tick of unchanged answers stored by the server data store, against parsing them.
import { ServerDataStore } from '../../desktop/web/src/shell/serverData/store';
import type { DataClient } from '../../desktop/web/src/shell/serverData/store';
import { random } from './data';
import { benchCase } from './harness';

interface Tick {
  store: ServerDataStore;
  api: DataClient;
  texts: string[];
}

// `count` locks held by a tenth as many users.
function answers(count: number) {
  const next = random(7);
  const people = count / 10;
  const users = Array.from({ length: people }, (_, i) => ({
    username: `user${i}`,
    displayName: `User Number ${i}`,
    avatar: `/api/avatars/user${i}.png`,
    status: next() < 0.5 ? 'Working on the level' : '',
    timezone: 'Europe/Oslo',
    role: i === 0 ? 'admin' : 'member',
    removed: false,
    lastSeenAt: 1_760_000_000_000 + i,
    devices: [{ deviceId: `dev-${i}`, name: `Laptop ${i}`, hostname: `host-${i}` }],
    revisionCount: Math.floor(next() * 500),
    joinedAt: '2025-03-01T10:00:00Z',
  }));
  const locks: Record<string, { username: string; deviceId: string; deviceName: string }> = {};
  for (let i = 0; i < count; i++) {
    const who = i % people;
    locks[`folder-${i % 1000}/file_${i}.bin`] = { username: `user${who}`, deviceId: `dev-${who}`, deviceName: `Laptop ${who}` };
  }
  return { usersText: JSON.stringify({ users }), locksText: JSON.stringify({ locks }) };
}

benchCase<Tick>({
  name: 'server data: store a tick of unchanged answers (a user per ten locks, tree 304) / JSON.parse of them',
  goal: 2,
  sizes: [1_000, 10_000],
  unit: 'locks',
  setup: async (count) => {
    const { usersText, locksText } = answers(count);
    // The client hands the store a freshly parsed answer every tick (parsing is the baseline's
    // work), so the store never sees the same object twice in a row.
    const copies = (text: string) => Array.from({ length: 4 }, () => ({ ok: true, ...JSON.parse(text) }));
    const users = copies(usersText);
    const locks = copies(locksText);
    let call = 0;
    const api = {
      getUsers: () => Promise.resolve(users[call++ % 4]),
      getLocks: () => Promise.resolve(locks[call % 4]),
      getDepotTree: (etag: string | null) => Promise.resolve({ ok: true, notModified: true, etag }),
    } as unknown as DataClient;
    const store = new ServerDataStore();
    await Promise.all([store.fetchUsers(api, 'p'), store.fetchLocks(api, 'p')]);
    return { store, api, texts: [usersText, locksText] };
  },
  measured: async ({ store, api }) => {
    await Promise.all([store.fetchUsers(api, 'p'), store.fetchLocks(api, 'p'), store.fetchDepotTree(api, 'p')]);
    return store.record('p');
  },
  baseline: ({ texts }) => texts.map((t) => JSON.parse(t) as unknown),
});
