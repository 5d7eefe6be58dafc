import { StrictMode } from 'react';
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deferred, installFakeFetch, type FakeFetch, type FakeReply, type FakeRequest } from '../../testing/fakeFetch';
import { STORAGE_KEYS, readStored, writeStored } from '../storage';
import { ConnectionProvider, connectionValue } from './ConnectionProvider';
import { ConnectionStore, STARTUP_SLOW, defaultDeps, type ConnectionDeps } from './store';

const ADDRESS = 'https://10.0.0.5:8443';
const KEY = '10.0.0.5:8443|@ann';
const CERT = { fingerprint: 'AA:BB', subject: 'CN=test', not_before: 'a', not_after: 'b' };

// A small server with real sessions: passwords, bearer tokens, remembered tokens (optionally
// rotated on resume), projects and a device limit.
function fakeServer() {
  let next = 1;
  const server = {
    version: '0.3.0',
    rotate: false,
    maxDevices: 5,
    devices: [] as { deviceId: string; name: string; hostname: string; filesCheckedOut: number }[],
    tokens: new Map<string, string>(),
    remembered: new Map<string, string>(),
    projects: [
      { id: 'p1', name: 'Demo', sizeBytes: 1536, memberCount: 3, lastCommitAt: null },
      { id: 'p2', name: 'Other', sizeBytes: 0, memberCount: 1, lastCommitAt: null },
    ],
    hold: new Map<string, Promise<void>>(),
    users: new Map([
      ['ann', 'ann-pw'],
      ['bob', 'bob-pw'],
    ]),
  };
  const user = (name: string) => ({ username: name, displayName: name.toUpperCase(), role: 'member', devices: [] });
  const session = (name: string, remember: boolean) => {
    const token = `t${next++}`;
    server.tokens.set(token, name);
    const out: Record<string, unknown> = { token, user: user(name), org: { name: 'Org' } };
    if (remember) {
      const rememberToken = `r${next++}`;
      server.remembered.set(rememberToken, name);
      out.rememberToken = rememberToken;
      out.rememberExpiresAt = 2_000_000_000;
    }
    return out;
  };
  const route = async (r: FakeRequest): Promise<FakeReply> => {
    const held = server.hold.get(`${r.method} ${r.path}`);
    if (held) await held;
    const name = server.tokens.get((r.headers.Authorization ?? '').replace('Bearer ', ''));
    switch (`${r.method} ${r.path}`) {
      case 'GET /api/server':
        return { body: { version: server.version } };
      case 'POST /api/login': {
        const handle = String(r.body.username).replace('@', '');
        if (server.users.get(handle) !== r.body.password) return { status: 401, body: { error: 'invalid credentials' } };
        if (server.devices.length >= server.maxDevices) {
          const limited = session(handle, false);
          return { body: { ...limited, deviceLimitReached: true, devices: server.devices, maxDevices: server.maxDevices } };
        }
        return { body: session(handle, r.body.remember === true) };
      }
      case 'POST /api/session/resume': {
        const holder = server.remembered.get(String(r.body.rememberToken));
        if (!holder) return { status: 401, body: { error: 'expired' } };
        const out = session(holder, false);
        if (server.rotate) {
          server.remembered.delete(String(r.body.rememberToken));
          const rememberToken = `r${next++}`;
          server.remembered.set(rememberToken, holder);
          Object.assign(out, { rememberToken, rememberExpiresAt: 2_100_000_000 });
        }
        return { body: out };
      }
      case 'POST /api/logout':
        server.tokens.delete((r.headers.Authorization ?? '').replace('Bearer ', ''));
        return { body: { ok: true } };
    }
    if (!name) return { status: 401, body: { error: 'unauthorized' } };
    switch (`${r.method} ${r.path}`) {
      case 'GET /api/projects':
        return { body: { projects: server.projects } };
      case 'GET /api/org':
        return { body: { org: { name: 'Org' } } };
      case 'GET /api/locks':
        return { body: { locks: {} } };
      case 'GET /api/devices?scope=self':
        return { body: { devices: server.devices, maxDevices: server.maxDevices } };
      case 'DELETE /api/devices':
        server.devices = server.devices.filter((d) => d.deviceId !== r.body.deviceId);
        return { body: { ok: true } };
      case 'POST /api/projects/join':
        if (String(r.body.code) !== 'CODE1') return { status: 404, body: { error: 'invalid invite code' } };
        return { body: { project: { id: 'p3', name: 'Joined', sizeBytes: 0, memberCount: 2, lastCommitAt: null } } };
    }
    return { status: 404, body: { error: 'no route' } };
  };
  return { server, route };
}

function fakeDeps(overrides: Partial<ConnectionDeps> = {}) {
  const secrets = new Map<string, string>();
  const pins: string[] = [];
  const deps: ConnectionDeps = {
    ...defaultDeps,
    isDesktop: () => false,
    getDeviceName: async () => 'host-1',
    trustProbeCa: async () => false,
    fetchServerCertificate: async () => CERT,
    saveSecret: async (account, value) => void secrets.set(account, value),
    loadSecret: async (account) => secrets.get(account) ?? null,
    deleteSecret: async (account) => void secrets.delete(account),
    workspacesLoad: async () => null,
    workspacesSave: async () => true,
    setPin: (host, fingerprint) => void pins.push(`${host}=${fingerprint}`),
    removePin: (host) => void pins.push(`-${host}`),
    ...overrides,
  };
  return { deps, secrets, pins };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
let fetcher: FakeFetch;
let srv: ReturnType<typeof fakeServer>;

beforeEach(() => {
  vi.useFakeTimers();
  srv = fakeServer();
  fetcher = installFakeFetch(srv.route);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const annForm = { ip: ADDRESS, username: '@ann', password: 'ann-pw' };

describe('sign-in', () => {
  test('checks the form before anything is sent', async () => {
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    expect(await store.login({ ip: ' ', username: '@ann', password: 'x' })).toEqual({
      ok: false,
      error: 'Enter an IP and username first.',
    });
    expect(await store.login({ ip: ADDRESS, username: '@', password: 'x' })).toEqual({
      ok: false,
      error: 'Usernames are @handles — enter one after the @.',
    });
    expect(fetcher.requests).toEqual([]);
  });

  test('a sign-in stores the connection and the token, picks the stored last project', async () => {
    const { deps, secrets } = fakeDeps();
    writeStored(STORAGE_KEYS.lastProject, { [ADDRESS]: 'p2' });
    writeStored(STORAGE_KEYS.workspaces, { p2: '/work/other' });
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    await flush();
    const result = await store.login({ ...annForm, ip: ` ${ADDRESS} ` });
    expect(result).toEqual({ ok: true, autoOpened: true });
    const state = store.getState();
    expect(state.activeProjectId).toBe('p2');
    expect(state.session?.api.activeProjectId).toBe('p2');
    expect(state.loginSeq).toBe(1);
    expect(secrets.get(KEY)).toMatch(/^r/);
    expect(readStored(STORAGE_KEYS.orgConnection, null)).toEqual({
      ip: ADDRESS,
      username: '@ann',
      remember: true,
      rememberExpiresAt: 2_000_000_000,
    });
    expect(fetcher.sent('POST', '/api/login')[0]!.body).toEqual({
      username: '@ann',
      password: 'ann-pw',
      deviceId: 'dev-1',
      deviceName: 'host-1',
      remember: true,
    });
  });

  test('without the stored project the first becomes active; without projects none', async () => {
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    expect(await store.login(annForm)).toEqual({ ok: true, autoOpened: false });
    expect(store.getState().activeProjectId).toBe('p1');
    srv.server.projects = [];
    expect(await store.login(annForm)).toEqual({ ok: true, autoOpened: false });
    expect(store.getState().activeProjectId).toBeNull();
  });

  test('remember off deletes the earlier token; a remembered sign-in without expiry keeps the stored one', async () => {
    const { deps, secrets } = fakeDeps();
    secrets.set(KEY, 'old');
    const store = new ConnectionStore('dev-1', deps);
    await store.login({ ...annForm, remember: false });
    expect(secrets.has(KEY)).toBe(false);
    expect(store.getState().orgConnection).toMatchObject({ remember: false, rememberExpiresAt: null });

    writeStored(STORAGE_KEYS.orgConnection, { ip: ADDRESS, username: '@ann', remember: true, rememberExpiresAt: 1234 });
    const again = new ConnectionStore('dev-1', deps);
    srv.route = srv.route;
    fetcher.route = async (r) => {
      const reply = await srv.route(r);
      if (r.path === '/api/login') delete (reply.body as Record<string, unknown>).rememberExpiresAt;
      return reply;
    };
    await again.login(annForm);
    expect(again.getState().orgConnection?.rememberExpiresAt).toBe(1234);
  });

  test('errors of the server: wrong password, a refused pin, an error status, a newer server', async () => {
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    expect(await store.login({ ...annForm, password: 'bad' })).toEqual({ ok: false, error: 'invalid credentials' });
    srv.server.version = '0.4.0';
    expect(await store.login(annForm)).toEqual({
      ok: false,
      error: 'This server runs Tessary 0.4.0, which is newer than this client (0.3.0). Update the client to connect.',
    });
    fetcher.route = () => ({ status: 503, body: { error: 'maintenance' } });
    expect(await store.login(annForm)).toEqual({ ok: false, error: 'maintenance (HTTP 503)' });
  });

  test('logout signs the token out, forgets the remembered one and keeps the address', async () => {
    const { deps, secrets } = fakeDeps();
    const store = new ConnectionStore('dev-1', deps);
    await store.login(annForm);
    const token = store.getState().session!.api.token!;
    store.logout();
    await flush();
    expect(srv.server.tokens.has(token)).toBe(false);
    expect(secrets.has(KEY)).toBe(false);
    expect(store.getState()).toMatchObject({ session: null, projects: [], activeProjectId: null });
    expect(readStored(STORAGE_KEYS.orgConnection, null)).toEqual({
      ip: ADDRESS,
      username: '@ann',
      remember: false,
      rememberExpiresAt: null,
    });
  });
});

describe('trust', () => {
  const desktop = (probe: boolean, cert = CERT) => {
    const trusted = { value: false };
    const f = fakeDeps({
      isDesktop: () => true,
      trustProbeCa: async () => {
        trusted.value = probe;
        return probe;
      },
      fetchServerCertificate: async () => cert,
    });
    fetcher.route = (r) =>
      trusted.value || f.pins.length > 0 ? srv.route(r) : Promise.reject(new Error('NO_PIN: not trusted'));
    return f;
  };

  test('a first contact opens the prompt; accepting pins the fingerprint and signs in', async () => {
    const { deps, pins } = desktop(false);
    const store = new ConnectionStore('dev-1', deps);
    expect(await store.login(annForm)).toEqual({ ok: false, trustRequired: true });
    expect(store.getState().trustPrompt).toEqual({ cert: CERT, creds: { ...annForm, remember: true } });
    expect(fetcher.sent('POST', '/api/login')).toHaveLength(0);
    expect(await store.acceptTrust()).toMatchObject({ ok: true });
    expect(pins).toEqual(['10.0.0.5:8443=AA:BB']);
    expect(store.getState().trustPrompt).toBeNull();
  });

  test('declining stores no pin; a certificate without fingerprint cannot be trusted', async () => {
    const { deps, pins } = desktop(false, { ...CERT, fingerprint: '' });
    const store = new ConnectionStore('dev-1', deps);
    await store.login(annForm);
    expect(await store.acceptTrust()).toEqual({ ok: false });
    expect(pins).toEqual([]);
    store.declineTrust();
    expect(store.getState().trustPrompt).toBeNull();
    expect(fetcher.sent('POST', '/api/login')).toHaveLength(0);
  });

  test('a server the certificate authorities vouch for signs in without a prompt', async () => {
    const { deps, pins } = desktop(true);
    const store = new ConnectionStore('dev-1', deps);
    expect(await store.login(annForm)).toMatchObject({ ok: true });
    expect(pins).toEqual([]);
    expect(store.getState().trustPrompt).toBeNull();
  });

  test('a changed identity opens the notice; forgetting removes the pin', async () => {
    const { deps, pins } = fakeDeps();
    fetcher.route = () => Promise.reject(new Error('PIN_MISMATCH'));
    const store = new ConnectionStore('dev-1', deps);
    expect(await store.login(annForm)).toMatchObject({ ok: false, pinMismatch: true });
    expect(store.getState().pinMismatch).toEqual({ host: '10.0.0.5:8443' });
    store.forgetServerIdentity('10.0.0.5:8443');
    expect(pins).toEqual(['-10.0.0.5:8443']);
    expect(store.getState().pinMismatch).toBeNull();
  });
});

describe('device limit', () => {
  test('removing a device refreshes the list; done signs the limited token out and signs in again', async () => {
    srv.server.maxDevices = 1;
    srv.server.devices = [{ deviceId: 'old', name: 'Old', hostname: 'old-host', filesCheckedOut: 2 }];
    const { deps, secrets } = fakeDeps();
    const store = new ConnectionStore('dev-1', deps);
    expect(await store.login(annForm)).toEqual({ ok: false, deviceLimitReached: true });
    const step = store.getState().deviceLimit!;
    expect(step).toMatchObject({ maxDevices: 1, devices: [{ deviceId: 'old' }] });
    expect(step.api.onAuthExpired).toBeNull();
    expect(secrets.size).toBe(0);
    const limited = step.api.token!;

    expect(await store.removeLimitDevice('old')).toMatchObject({ ok: true });
    expect(store.getState().deviceLimit?.devices).toEqual([]);
    expect(await store.finishDeviceLogin()).toMatchObject({ ok: true });
    expect(srv.server.tokens.has(limited)).toBe(false);
    expect(store.getState().deviceLimit).toBeNull();
    expect(store.getState().session).not.toBeNull();
    expect(await store.removeLimitDevice('x')).toEqual({ ok: false, error: 'No device manager open.' });
  });
});

describe('remembered sign-in', () => {
  const remembered = (secrets: Map<string, string>) => {
    writeStored(STORAGE_KEYS.orgConnection, { ip: ADDRESS, username: '@ann', remember: true, rememberExpiresAt: 5 });
    srv.server.remembered.set('r-saved', 'ann');
    secrets.set(KEY, 'r-saved');
  };

  test('start-up without a saved token sends nothing and shows no error', async () => {
    writeStored(STORAGE_KEYS.orgConnection, { ip: ADDRESS, username: '@ann', remember: true, rememberExpiresAt: 5 });
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    expect(store.getState().startupPending).toBe(true);
    store.start();
    await flush();
    expect(store.getState()).toMatchObject({ startupPending: false, startupError: null });
    expect(fetcher.requests).toEqual([]);
  });

  test('start-up resumes once, also when started twice', async () => {
    const { deps, secrets } = fakeDeps();
    remembered(secrets);
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    store.start();
    await flush();
    expect(store.getState()).toMatchObject({ startupPending: false, startupError: null });
    expect(store.getState().session).not.toBeNull();
    expect(fetcher.sent('POST', '/api/session/resume')).toHaveLength(1);
    expect(fetcher.sent('POST', '/api/login')).toHaveLength(0);
  });

  test("strict mode's second mount sends no second resume", async () => {
    const { deps, secrets } = fakeDeps();
    remembered(secrets);
    render(
      <StrictMode>
        <ConnectionProvider deviceId="dev-1" deps={deps}>
          <span />
        </ConnectionProvider>
      </StrictMode>,
    );
    await flush();
    await flush();
    expect(fetcher.sent('POST', '/api/session/resume')).toHaveLength(1);
  });

  test('a token the server refuses is forgotten', async () => {
    const { deps, secrets } = fakeDeps();
    remembered(secrets);
    srv.server.remembered.clear();
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    await flush();
    expect(store.getState().startupError).toBe('Your saved sign-in expired. Enter your password.');
    expect(secrets.has(KEY)).toBe(false);
  });

  test('a hanging resume gives up after 10 s and still signs in when it answers', async () => {
    const { deps, secrets } = fakeDeps();
    remembered(secrets);
    const gate = deferred<void>();
    srv.server.hold.set('POST /api/session/resume', gate.promise);
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(store.getState().startupPending).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState()).toMatchObject({ startupPending: false, startupError: STARTUP_SLOW });
    gate.resolve();
    await flush();
    expect(store.getState().session?.user.username).toBe('ann');
  });

  test('a resume answering after another sign-in began changes nothing and signs its token out', async () => {
    const { deps, secrets } = fakeDeps();
    remembered(secrets);
    const gate = deferred<void>();
    srv.server.hold.set('POST /api/session/resume', gate.promise);
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await store.login({ ip: ADDRESS, username: '@bob', password: 'bob-pw', remember: false })).toMatchObject({
      ok: true,
    });
    const tokensBefore = srv.server.tokens.size;
    gate.resolve();
    await flush();
    await flush();
    expect(store.getState().session?.user.username).toBe('bob');
    expect(store.getState().orgConnection?.username).toBe('@bob');
    // The late token was granted and signed out again.
    expect(srv.server.tokens.size).toBe(tokensBefore);
    expect(fetcher.sent('POST', '/api/logout')).toHaveLength(1);
  });

  test('a log-out during a sign-in wins: the late token is signed out and nothing is stored', async () => {
    const { deps, secrets } = fakeDeps();
    const gate = deferred<void>();
    srv.server.hold.set('POST /api/login', gate.promise);
    const store = new ConnectionStore('dev-1', deps);
    const pending = store.login(annForm);
    await flush();
    store.logout();
    gate.resolve();
    expect(await pending).toEqual({ ok: false, superseded: true });
    await flush();
    expect(store.getState().session).toBeNull();
    expect(store.getState().orgConnection).toBeNull();
    expect(secrets.size).toBe(0);
    expect(srv.server.tokens.size).toBe(0);
  });

  test('requests failing together share one resume; a rotated token is saved', async () => {
    const { deps, secrets } = fakeDeps();
    srv.server.rotate = true;
    const store = new ConnectionStore('dev-1', deps);
    await store.login(annForm);
    const api = store.getState().session!.api;
    srv.server.tokens.clear();
    const results = await Promise.all(Array.from({ length: 5 }, () => api.getLocks()));
    expect(results.every((r) => r.ok)).toBe(true);
    expect(fetcher.sent('POST', '/api/session/resume')).toHaveLength(1);
    expect(fetcher.sent('GET', '/api/locks')).toHaveLength(10);
    const saved = secrets.get(KEY)!;
    expect(srv.server.remembered.has(saved)).toBe(true);
    expect(store.getState().orgConnection?.rememberExpiresAt).toBe(2_100_000_000);

    // A 401 arriving after the resume ended repeats with the new token instead of resuming again.
    srv.server.tokens.clear();
    const late = deferred<void>();
    let calls = 0;
    fetcher.route = async (r) => {
      if (r.path === '/api/locks' && ++calls === 2) await late.promise;
      return srv.route(r);
    };
    const early = api.getLocks();
    const slow = api.getLocks();
    expect(await early).toMatchObject({ ok: true });
    late.resolve();
    expect(await slow).toMatchObject({ ok: true });
    expect(fetcher.sent('POST', '/api/session/resume')).toHaveLength(2);
    fetcher.route = srv.route;

    // The next expiry resumes again with the rotated token.
    srv.server.tokens.clear();
    expect(await api.getLocks()).toMatchObject({ ok: true });
    expect(fetcher.sent('POST', '/api/session/resume')).toHaveLength(3);
  });
});

describe('projects and folders', () => {
  test('joining adds the project and makes it active; a bad code answers the server text', async () => {
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    expect(await store.joinProject('CODE1')).toEqual({ ok: false, error: 'Not logged in.' });
    await store.login(annForm);
    expect(await store.joinProject('nope')).toMatchObject({ ok: false, error: 'invalid invite code' });
    expect(await store.joinProject('CODE1')).toMatchObject({ ok: true });
    expect(store.getState().projects.map((p) => p.id)).toEqual(['p1', 'p2', 'p3']);
    expect(store.getState().activeProjectId).toBe('p3');
    expect(readStored(STORAGE_KEYS.lastProject, {})).toEqual({ [ADDRESS]: 'p3' });
  });

  test('a 401 on the project list ends the session', async () => {
    const store = new ConnectionStore('dev-1', fakeDeps().deps);
    await store.login({ ...annForm, remember: false });
    srv.server.tokens.clear();
    expect(await store.refreshProjects()).toMatchObject({ ok: false, status: 401 });
    expect(store.getState().session).toBeNull();
  });

  test('a folder is stored at once even when the native registry refuses it', async () => {
    const saved: string[] = [];
    const { deps } = fakeDeps({
      workspacesLoad: async () =>
        JSON.stringify({ formatVersion: 1, activeProject: null, workspaces: { p1: { name: 'Demo', folder: '/a' } } }),
      workspacesSave: async (text) => {
        saved.push(text);
        return false;
      },
    });
    const store = new ConnectionStore('dev-1', deps);
    store.start();
    await flush();
    expect(store.getState().workspacePaths).toEqual({ p1: '/a' });
    await store.login(annForm);
    store.setWorkspacePath('/b');
    expect(readStored(STORAGE_KEYS.workspaces, {})).toEqual({ p1: '/b' });
    await flush();
    expect(JSON.parse(saved.at(-1)!)).toEqual({
      formatVersion: 1,
      activeProject: 'p1',
      workspaces: { p1: { name: 'Demo', folder: '/b' } },
    });
  });
});

describe('stored records', () => {
  test.each([
    [{ ip: 5, username: '@ann', remember: 'yes', rememberExpiresAt: '9' }, { ip: '', username: '@ann', remember: false, rememberExpiresAt: null }],
    [{ ip: ADDRESS, username: null, remember: true, rememberExpiresAt: 7 }, { ip: ADDRESS, username: '', remember: true, rememberExpiresAt: 7 }],
    [[1, 2], null],
    ['text', null],
  ])('sign-in %j reads as %j', (stored, read) => {
    writeStored(STORAGE_KEYS.orgConnection, stored);
    expect(new ConnectionStore('d', fakeDeps().deps).getState().orgConnection).toEqual(read);
  });

  test('map entries of the wrong kind count as absent', async () => {
    writeStored(STORAGE_KEYS.workspaces, { p1: '/a', p2: 7, p3: { folder: '/c' } });
    writeStored(STORAGE_KEYS.lastProject, { [ADDRESS]: 42 });
    const store = new ConnectionStore('d', fakeDeps().deps);
    store.start();
    await flush();
    expect(store.getState().workspacePaths).toEqual({ p1: '/a' });
    await store.login(annForm);
    expect(store.getState().activeProjectId).toBe('p1');
  });
});

describe('the useConnection record', () => {
  test('account and organisation values with their defaults', async () => {
    const { deps } = fakeDeps();
    const store = new ConnectionStore('dev-1', deps);
    const signedOut = connectionValue(store, store.getState());
    expect(signedOut).toMatchObject({ account: null, organizationEnabled: false, membersScope: 'project', orgName: null });
    fetcher.route = async (r) => {
      const reply = await srv.route(r);
      if (r.path === '/api/login') {
        const body = reply.body as Record<string, unknown>;
        body.user = { username: 'ann', avatar: '/api/avatars/ann', devices: [{ deviceId: 'dev-1', name: 'Desk' }] };
        body.org = { name: 'Acme', availabilityScope: 'organization' };
      }
      return reply;
    };
    await store.login(annForm);
    const value = connectionValue(store, store.getState());
    expect(value.account).toEqual({
      username: 'ann',
      displayName: 'ann',
      avatarUrl: `${ADDRESS}/api/avatars/ann`,
      timezone: '',
      status: '',
      role: 'member',
      devices: [{ deviceId: 'dev-1', name: 'Desk' }],
      deviceName: 'Desk',
    });
    expect(value).toMatchObject({
      orgName: 'Acme',
      availabilityScope: 'organization',
      membersScope: 'project',
      organizationEnabled: true,
      projectReady: true,
      projectName: 'Demo',
    });
  });
});
