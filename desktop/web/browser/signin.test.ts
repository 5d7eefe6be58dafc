// Sign-in end to end: the built page, the stdio dispatcher and the test server over TLS. Each
// scenario has a fresh configuration; where a timer counts the page clock stands still, and the
// scenario moves it once the state that arms the timer has been reached.
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, installPausedClock, useRig, type RigPage } from './rig';
import {
  HOSTILE,
  PROMPT,
  call,
  localStorageText,
  requestLines,
  seed,
  signIn,
  submitLogin,
  tempDir,
} from './signin-support';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

const rig = useRig();
let servers: TestServer[] = [];
let dispatcher: Dispatcher | null = null;
let dirs: string[] = [];
let retired: Dispatcher[] = [];

afterEach(async () => {
  for (const old of retired) await old.close();
  retired = [];
  await dispatcher?.close();
  dispatcher = null;
  for (const server of servers) await server.close().catch(() => {});
  servers = [];
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

async function startServer(data: object, args: string[] = []): Promise<TestServer> {
  const server = await TestServer.start(SERVER!, data, args);
  servers.push(server);
  return server;
}

async function openPage(options: { env?: Record<string, string>; clock?: boolean } = {}): Promise<RigPage> {
  if (dispatcher) retired.push(dispatcher);
  dispatcher = new Dispatcher(DISPATCHER!, options.env);
  const page = await rig.open({ dispatcher });
  if (options.clock) await installPausedClock(page.page);
  await page.page.goto(`${rig.url}/`);
  return page;
}

// How often the server has received `line` ("POST /api/session/resume"), query strings included.
async function received(server: TestServer, line: string): Promise<number> {
  return (await requestLines(server)).filter((l) => l === line || l.startsWith(`${line}?`)).length;
}

const text = (page: RigPage, value: string) => page.page.getByText(value, { exact: true });

describe.skipIf(!DISPATCHER || !SERVER)('sign-in', () => {
  test('1: first contact, trust, the project list; cancel trusts nothing; a newer server is refused', async () => {
    const server = await startServer(seed());
    const page = await openPage();
    const p = page.page;
    await text(page, 'Log in').first().waitFor();
    const handle = p.getByPlaceholder('@username');
    await handle.pressSequentially('dev');
    expect(await handle.inputValue()).toBe('@dev');

    await server.control('hold GET /api/server');
    await submitLogin(p, server.host, '@dev', 'dev-pw');
    await p.getByRole('button', { name: 'Logging in…' }).waitFor();
    await server.control('release GET /api/server');
    await text(page, 'Trust this server?').waitFor();
    expect(await p.locator('.app-modal strong').first().textContent()).toBe(server.host);
    const cert = (await dispatcher!.value('fetch_server_certificate', { host: server.host })) as { fingerprint: string };
    expect(await p.locator('.trust-fingerprint').textContent()).toBe(cert.fingerprint);

    await p.getByRole('button', { name: 'Cancel' }).click();
    await text(page, 'Trust this server?').waitFor({ state: 'detached' });
    expect(page.invoked('pins_set')).toEqual([]);
    expect(await requestLines(server)).not.toContain('POST /api/login');

    // The sign-in repeated after trusting says why it failed.
    await submitLogin(p, server.host, '@dev', 'not-the-password');
    await p.getByRole('button', { name: 'Trust and connect' }).click();
    await p.locator('.connection-error').getByText('invalid username or password', { exact: true }).waitFor();

    await signIn(p, server.host, '@dev', 'dev-pw');
    expect(page.invoked('pins_set')).toEqual([{ host: server.host, fingerprint: cert.fingerprint }]);
    await text(page, '1.5 KB · 3 members · last commit 2 days ago').waitFor();
    expect(await p.locator('.app-modal').count()).toBe(1);

    const newer = await startServer(seed({ version: '0.4.0' }));
    await p.getByRole('button', { name: 'Log out' }).click();
    await submitLogin(p, newer.host, '@dev', 'dev-pw');
    await p.getByRole('button', { name: 'Trust and connect' }).click();
    await text(
      page,
      'This server runs Tessary 0.4.0, which is newer than this client (0.3.0). Update the client to connect.',
    ).waitFor();
  });

  test('2: a folder from the dialog, the layout, and a reload that resumes without a password', async () => {
    const server = await startServer(seed());
    const page = await openPage();
    const p = page.page;
    await signIn(p, server.host, '@dev', 'dev-pw');
    const folder = tempDir('ws');
    dirs.push(folder);
    page.folderAnswer = folder;
    const active = p.locator('.connection-card--active');
    await active.getByRole('button', { name: 'Browse…' }).click();
    await expect.poll(() => active.locator('.connection-workspace-input').inputValue()).toBe(folder);
    await expect.poll(async () => JSON.stringify(await dispatcher!.value('workspaces_load'))).toContain(folder);
    expect(await p.getByText(HOSTILE, { exact: true }).count()).toBe(1);
    expect(await p.locator('img[src="x"]').count()).toBe(0);

    await p.locator('.app-modal-close').click();
    await p.locator('.layout-root .panel-title', { hasText: 'Repository' }).waitFor();
    await p.locator('.layout-root .panel-title', { hasText: 'History' }).waitFor();
    await p.getByText('List Changes').waitFor();
    await p.getByText('Graph View').waitFor();

    const before = (await requestLines(server)).length;
    await server.control('hold POST /api/session/resume');
    await p.reload();
    await text(page, 'Signing you in…').waitFor();
    await server.control('release POST /api/session/resume');
    await p.locator('.layout-root .panel-title', { hasText: 'Repository' }).waitFor();
    const after = (await requestLines(server)).slice(before);
    expect(after.filter((line) => line === 'POST /api/session/resume')).toHaveLength(1);
    expect(after).not.toContain('POST /api/login');

    const stored = await localStorageText(p);
    const secret = (await dispatcher!.value('load_secret', { account: `${server.host}|@dev` })) as string;
    expect(secret).toBeTruthy();
    for (const [key, value] of Object.entries(stored)) {
      if (!key.startsWith('tsy-')) continue;
      expect(value).not.toContain('dev-pw');
      expect(value).not.toContain(secret);
    }
  });

  test('3: a restarted server is a changed identity until forgotten; a CA-signed one needs no prompt', async () => {
    const state = tempDir('state');
    dirs.push(state);
    const server = await startServer(seed(), ['--state', state]);
    const port = new URL(server.url).port;
    const page = await openPage();
    const p = page.page;
    await signIn(p, server.host, '@dev', 'dev-pw');
    await p.getByRole('button', { name: 'Log out' }).click();
    await server.close();
    servers = [];
    const restarted = await startServer(seed(), ['--state', state, '--port', port]);

    await submitLogin(p, restarted.host, '@dev', 'dev-pw');
    await text(page, 'Server identity changed').waitFor();
    await p.getByRole('button', { name: 'Close', exact: true }).last().click();
    expect(await dispatcher!.value('pins_all')).toHaveProperty([restarted.host]);
    await submitLogin(p, restarted.host, '@dev', 'dev-pw');
    await p.getByRole('button', { name: 'Forget saved identity…' }).click();
    await expect.poll(() => dispatcher!.value('pins_all')).not.toHaveProperty([restarted.host]);
    await p.getByRole('button', { name: 'Log in', exact: true }).click();
    await text(page, 'Trust this server?').waitFor();
    await page.close();

    const caDir = tempDir('ca');
    dirs.push(caDir);
    const caFile = join(caDir, 'ca.pem');
    const signed = await startServer(seed(), ['--ca-out', caFile]);
    const trusting = await openPage({ env: { TESSARY_TEST_CA_FILE: caFile } });
    await submitLogin(trusting.page, signed.host, '@dev', 'dev-pw');
    await text(trusting, PROMPT).waitFor();
    expect(trusting.invoked('fetch_server_certificate')).toEqual([]);
    expect(trusting.invoked('pins_set')).toEqual([]);
  });

  test('4: the device limit: remove the other device, its locks go, the limited token is signed out', async () => {
    const caDir = tempDir('ca');
    dirs.push(caDir);
    const caFile = join(caDir, 'ca.pem');
    const data = seed({ maxDevices: 1 });
    Object.assign(data.users[1]!, { devices: [{ deviceId: 'studio-1', name: 'Studio', hostname: 'studio.local' }] });
    Object.assign(data.projects[0]!, {
      locks: [
        { path: 'a.txt', user: 'dev', deviceId: 'studio-1' },
        { path: 'b.txt', user: 'dev', deviceId: 'studio-1' },
      ],
    });
    const server = await startServer(data, ['--ca-out', caFile]);
    const page = await openPage();
    const p = page.page;
    await submitLogin(p, server.host, '@dev', 'dev-pw');
    await p.getByRole('button', { name: 'Trust and connect' }).click();
    await text(page, 'Device limit reached').waitFor();
    await p.getByText(/maximum of 1 device\. Remove one/).waitFor();
    await text(page, '2 files checked out').waitFor();
    const done = p.getByRole('button', { name: 'Done' });
    expect(await done.isDisabled()).toBe(true);
    expect(await done.getAttribute('title')).toBe('Remove a device to get below 1.');
    await p.getByRole('button', { name: 'Remove Studio' }).click();
    await text(page, 'No devices to remove.').waitFor();
    await done.click();
    await text(page, PROMPT).waitFor();

    const admin = await call(server, caFile, 'POST', '/api/login', {
      body: { username: 'admin', password: 'admin-pw', deviceId: 'test-admin', deviceName: 'test' },
    });
    const token = admin.body.token as string;
    const projects = await call(server, caFile, 'GET', '/api/projects', { token });
    const demo = (projects.body.projects as { id: string; name: string }[]).find((x) => x.name === 'Demo')!;
    expect((await call(server, caFile, 'GET', '/api/locks', { token, project: demo.id })).body.locks).toEqual({});

    const log = await server.requests();
    const removal = log.find((r) => r.method === 'DELETE' && r.target === '/api/devices')!;
    const logouts = log.filter((r) => r.method === 'POST' && r.target === '/api/logout');
    expect(logouts.map((r) => r.headers.authorization)).toContain(removal.headers.authorization);
  });

  test('5: expired tokens resume once per tick; a rotated token still resumes; forgotten ones ask for the password', async () => {
    const server = await startServer(seed({ rotateRemember: true }));
    const page = await openPage({ clock: true });
    const p = page.page;
    await signIn(p, server.host, '@dev', 'dev-pw');
    const folder = tempDir('ws');
    dirs.push(folder);
    page.folderAnswer = folder;
    await p.locator('.connection-card--active').getByRole('button', { name: 'Browse…' }).click();
    await p.locator('.app-modal-close').click();
    await p.clock.runFor(1_000);
    // The poll was armed with the page's first depot-tree request.
    await expect.poll(() => received(server, 'GET /api/depot/tree')).toBeGreaterThan(0);

    await server.control('expire-tokens');
    const before = (await requestLines(server)).length;
    await p.clock.runFor(20_000);
    await expect
      .poll(async () => (await requestLines(server)).slice(before).filter((l) => l === 'POST /api/session/resume').length)
      .toBe(1);
    await expect
      .poll(async () => {
        const tick = (await requestLines(server)).slice(before).filter((l) => l.startsWith('GET '));
        const counts = new Map<string, number>();
        for (const line of tick) counts.set(line, (counts.get(line) ?? 0) + 1);
        return [...counts.values()].every((n) => n === 2) && counts.size >= 2;
      })
      .toBe(true);

    const reloaded = (await requestLines(server)).length;
    await p.reload();
    await p.locator('.layout-root .panel-title', { hasText: 'Repository' }).waitFor();
    expect((await requestLines(server)).slice(reloaded)).toContain('POST /api/session/resume');

    await server.control('forget-remembered');
    await p.reload();
    await text(page, 'Your saved sign-in expired. Enter your password.').waitFor();
    expect(await dispatcher!.value('load_secret', { account: `${server.host}|@dev` })).toBeNull();
  });

  test('6: a held resume gives up after 10 s; released late it signs in, or is signed out after another sign-in', async () => {
    const server = await startServer(seed());
    const page = await openPage({ clock: true });
    const p = page.page;
    await signIn(p, server.host, '@dev', 'dev-pw');
    const folder = tempDir('ws');
    dirs.push(folder);
    page.folderAnswer = folder;
    await p.locator('.connection-card--active').getByRole('button', { name: 'Browse…' }).click();

    // The start-up resume arms its 10 s limit before it asks the server: once the held request
    // has arrived, the limit is running and the resume has got past every step that would clear
    // the message.
    const heldResume = async () => {
      const before = await received(server, 'POST /api/session/resume');
      await p.reload();
      await text(page, 'Signing you in…').waitFor();
      await expect.poll(() => received(server, 'POST /api/session/resume')).toBe(before + 1);
    };
    await server.control('hold POST /api/session/resume');
    await heldResume();
    await p.clock.runFor(10_000);
    await text(page, 'Your saved sign-in is taking too long. Log in to continue.').waitFor();
    await server.control('release POST /api/session/resume');
    await p.locator('.layout-root .panel-title', { hasText: 'Repository' }).waitFor();

    await server.control('hold POST /api/session/resume');
    await heldResume();
    await p.clock.runFor(10_000);
    await text(page, 'Your saved sign-in is taking too long. Log in to continue.').waitFor();
    // The second member may land straight in the layout (the project dev used has a folder).
    await submitLogin(p, server.host, '@sam', 'sam-pw');
    const online = p.locator('.menu-bar-server-btn:not(.menu-bar-server-btn--offline)');
    await online.waitFor();
    const before = (await server.requests()).length;
    await server.control('release POST /api/session/resume');
    await expect
      .poll(async () => (await server.requests()).slice(before).filter((r) => r.target === '/api/logout').length, { timeout: 15_000 })
      .toBe(1);
    const stored = JSON.parse((await localStorageText(p))['tsy-org-connection-v1']!);
    expect(stored.username).toBe('@sam');
    await online.waitFor();
  });

  test('7: joining by invite code; a bad code shows the server text; Escape closes the row only', async () => {
    const server = await startServer(seed());
    const page = await openPage();
    const p = page.page;
    await signIn(p, server.host, '@sam', 'sam-pw');
    await p.getByRole('button', { name: 'Join a project' }).click();
    const field = p.getByPlaceholder('Enter a project invite code');
    await field.fill('OLD');
    await field.press('Enter');
    await text(page, 'invalid invite code').waitFor();
    await field.fill('  CODE1  ');
    await field.press('Enter');
    const gamma = p.locator('.connection-card', { hasText: 'Gamma' });
    await gamma.getByRole('button', { name: 'Active project' }).waitFor();
    await p.getByRole('button', { name: 'Join a project' }).click();
    await p.getByPlaceholder('Enter a project invite code').press('Escape');
    await p.getByRole('button', { name: 'Join a project' }).waitFor();
    await text(page, PROMPT).waitFor();
  });

  test('8: tabs by role; signed out no tabs and the notice; the windows menu closes after 1 s', async () => {
    const server = await startServer(seed());
    const page = await openPage({ clock: true });
    const p = page.page;
    await text(page, 'Log in').first().waitFor();
    expect(await p.locator('.menu-tab-btn').count()).toBe(0);
    await p.locator('.app-modal-close').click();
    await text(page, "You aren't logged into an organization currently.").waitFor();

    // The menu arms its timer as it opens (effects of a press run before the press returns).
    await p.getByRole('button', { name: 'Windows' }).dispatchEvent('mousedown');
    await p.getByRole('menu').waitFor();
    await p.clock.runFor(1_000);
    await p.getByRole('menu').waitFor({ state: 'detached' });

    await p.getByRole('button', { name: 'Log In', exact: true }).click();
    await signIn(p, server.host, '@admin', 'admin-pw');
    for (const tab of ['Revision Control', 'Organization', 'Administration']) {
      await p.getByRole('tab', { name: tab }).waitFor();
    }
    await p.getByRole('button', { name: 'Log out' }).click();
    await p.evaluate(() => localStorage.setItem('tsy-active-workspace', 'administration'));
    await p.reload();
    await signIn(p, server.host, '@dev', 'dev-pw');
    await p.getByRole('tab', { name: 'Revision Control', selected: true }).waitFor();
    expect(await p.getByRole('tab', { name: 'Administration' }).count()).toBe(0);
  });
});
