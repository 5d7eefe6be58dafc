// The page's server client over TLS: trust through the pinned fetch of the real dispatcher, the
// request headers as the server saw them, and the silent resume after a 401.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { Dispatcher, fixtureReady, TestServer, useRig, type RigPage } from './rig';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

const SEED = {
  users: [{ handle: 'ann', password: 'ann-pw', role: 'member' }],
  projects: [{ name: 'Alpha', members: ['ann'] }],
};

const rig = useRig();
let dispatcher: Dispatcher;
let server: TestServer;
let page: RigPage;

type Fixture = {
  ServerApiClient: new (address: string) => Record<string, (...args: unknown[]) => Promise<Record<string, unknown>>> & {
    token: string | null;
    onAuthExpired: (() => Promise<string | null>) | null;
    setActiveProject: (id: string | null) => void;
  };
  pins: { setPin: (address: string, fingerprint: string) => void };
  bridge: { fetchServerCertificate: (host: string) => Promise<{ fingerprint: string }> };
  deviceId: string;
};

// Runs `body` in the page with the fixture's modules and the server's address.
function inPage<T>(body: (fixture: Fixture, url: string) => Promise<T>): Promise<T> {
  return page.page.evaluate(
    ([source, url]) => {
      const fixture = (globalThis as unknown as { __fixture: Fixture }).__fixture;
      return (0, eval)(`(${source})`)(fixture, url) as Promise<T>;
    },
    [body.toString(), server.url] as const,
  );
}

describe.skipIf(!DISPATCHER || !SERVER)('over TLS with the dispatcher', () => {
  beforeEach(async () => {
    server = await TestServer.start(SERVER!, SEED);
    dispatcher = new Dispatcher(DISPATCHER!);
    page = await rig.open({ dispatcher });
    await page.page.goto(`${rig.url}/fixture/`);
    await fixtureReady(page.page);
  });

  afterEach(async () => {
    await dispatcher.close();
    await server.close();
  });

  test('an unpinned server is not yet trusted; its pin makes it work; a wrong pin is refused', async () => {
    const unpinned = await inPage((f, url) => new f.ServerApiClient(url).getServer!());
    expect(unpinned).toEqual({ ok: false, trustRequired: true, error: 'Server not yet trusted.' });

    const pinned = await inPage(async (f, url) => {
      const cert = await f.bridge.fetchServerCertificate(url.replace(/^https:\/\//, ''));
      f.pins.setPin(url, cert.fingerprint);
      return new f.ServerApiClient(url).getServer!();
    });
    expect(pinned).toMatchObject({ ok: true, version: '0.3.0' });

    const wrong = await inPage(async (f, url) => {
      f.pins.setPin(url, Array(32).fill('AB').join(':'));
      return new f.ServerApiClient(url).getServer!();
    });
    expect(wrong).toEqual({ ok: false, pinMismatch: true, error: 'Server identity changed — connection refused.' });
    expect(page.invoked('pins_set')).toHaveLength(2);
  });

  test('requests carry the client header, the bearer token and the project; a 401 brings one resume and one repeat', async () => {
    const outcome = await inPage(async (f, url) => {
      const cert = await f.bridge.fetchServerCertificate(url.replace(/^https:\/\//, ''));
      f.pins.setPin(url, cert.fingerprint);
      const client = new f.ServerApiClient(url);
      const login = await client.login!('ann', 'ann-pw', f.deviceId, 'rig', true);
      const projects = await client.listProjects!();
      const project = (projects.projects as { id: string }[])[0]!.id;
      client.setActiveProject(project);
      const first = await client.getLocks!();
      let resumes = 0;
      client.onAuthExpired = async () => {
        resumes += 1;
        const resumed = await client.resume!('ann', login.rememberToken, f.deviceId);
        return resumed.ok ? (resumed.token as string) : null;
      };
      client.token = 'revoked-token';
      const second = await client.getLocks!();
      return { token: login.token, project, first, second, resumes, finalToken: client.token };
    });
    expect(outcome.first).toMatchObject({ ok: true });
    expect(outcome.second).toMatchObject({ ok: true });
    expect(outcome.resumes).toBe(1);

    // The certificate capture's own probe of /api/server is the native side's business.
    const log = (await server.requests()).filter((r) => r.target.startsWith('/api/') && r.target !== '/api/server');
    expect(log.map((r) => `${r.method} ${r.target}`)).toEqual([
      'POST /api/login',
      'GET /api/projects',
      'GET /api/locks',
      'GET /api/locks',
      'POST /api/session/resume',
      'GET /api/locks',
    ]);
    for (const r of log) expect(r.headers['x-tessary-client']).toBe('0.3.0');
    expect(log[2]!.headers).toMatchObject({ authorization: `Bearer ${outcome.token}`, 'x-project': outcome.project });
    expect(log[3]!.headers.authorization).toBe('Bearer revoked-token');
    expect(log[5]!.headers).toMatchObject({ authorization: `Bearer ${outcome.finalToken}`, 'x-project': outcome.project });
  });
});
