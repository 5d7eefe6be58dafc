// The administration views in the built page against the test server: users and roles, the
// server configuration, projects with invite codes and backups, and devices with their
// checked-out files. Page clock 2026-06-18 12:00 UTC.
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, installPausedClock, useRig, type RigPage } from './rig';
import { call, signIn, tempDir } from './signin-support';
import { join } from 'node:path';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;
const PAGE_NOW = new Date('2026-06-18T12:00:00Z');

function seed(hereDevice: string) {
  return {
    now: '2026-06-18T12:00:00Z',
    users: [
      { handle: 'owner', password: 'owner-pw', role: 'owner', displayName: 'Owner' },
      { handle: 'lead', password: 'lead-pw', role: 'admin', displayName: 'Lead' },
      {
        handle: 'dev1',
        password: 'dev1-pw',
        displayName: 'Dev1',
        devices: [
          { deviceId: hereDevice, name: 'here', hostname: 'here.local' },
          { deviceId: 'old-laptop-id', name: 'old-laptop', hostname: 'laptop.local' },
        ],
      },
      { handle: 'dev2', password: 'dev2-pw', displayName: 'Dev2' },
      { handle: 'gone', password: 'gone-pw', role: 'admin', displayName: 'Gone' },
    ],
    removed: ['gone'],
    config: { enable_web_portal: true },
    projects: [
      {
        name: 'Demo',
        members: ['owner', 'lead', 'dev1', 'dev2'],
        locks: [
          { user: 'dev1', deviceId: hereDevice, path: 'here.txt' },
          { user: 'dev1', deviceId: 'old-laptop-id', path: 'art/a.png' },
        ],
      },
      { name: 'Art', members: ['dev1'] },
    ],
    files: [
      { project: 'Art', path: 'a.txt', content: 'alpha' },
      { project: 'Art', path: 'b.txt', content: 'beta' },
    ],
    backups: [
      { project: 'Art', name: 'hurt', damage: ['a.txt', 'b.txt'], members: ['@dev9'] },
      { project: 'Art', name: 'lost', problem: 'The archive ends early.' },
    ],
  };
}

const rig = useRig();
let server: TestServer;
let caFile = '';
const dispatchers: Dispatcher[] = [];

// The seed names the first page's device, so its check-outs show as "this device".
async function startServer(dispatcher: Dispatcher) {
  const identity = (await dispatcher.value('get_device_identity', { fallbackId: null, fallbackName: null })) as { deviceId: string };
  caFile = join(tempDir('admin'), 'ca.pem');
  server = await TestServer.start(SERVER!, seed(identity.deviceId), ['--ca-out', caFile]);
}

async function openAs(handle: string, password: string, tab: string, dispatcher?: Dispatcher, another = false): Promise<RigPage> {
  const d = dispatcher ?? new Dispatcher(DISPATCHER!);
  if (!dispatcher) dispatchers.push(d);
  if (!server) await startServer(d);
  const view = another ? await rig.openAnother({ dispatcher: d }) : await rig.open({ dispatcher: d });
  const page = view.page;
  await installPausedClock(page, PAGE_NOW);
  await page.goto(rig.url);
  await signIn(page, server.host, handle, password);
  await page.locator('.app-modal-close').click();
  await page.getByRole('tab', { name: tab }).click();
  return view;
}

async function sent(method: string, path: string) {
  return (await server.requests()).filter((r) => r.method === method && r.target.split('?')[0] === path);
}

describe.skipIf(!DISPATCHER || !SERVER)('administration views', () => {
  afterEach(async () => {
    for (const d of dispatchers.splice(0)) await d.close();
    await server?.close();
    server = undefined as unknown as TestServer;
  });

  test('Users', async () => {
    const { page } = await openAs('lead', 'lead-pw', 'Administration');
    const cards = page.locator('.user-card');
    await expect.poll(() => cards.count()).toBe(5);
    expect(await cards.evaluateAll((c) => c.map((e) => e.getAttribute('data-user')))).toEqual(['owner', 'lead', 'dev1', 'dev2', 'gone']);
    const gone = cards.nth(4);
    expect(await gone.getByText('Disabled').count()).toBe(1);
    expect(await gone.locator('select, button').count()).toBe(0);
    const owner = cards.nth(0);
    expect(await owner.locator('select').isDisabled()).toBe(true);
    expect(await owner.locator('select option').allTextContents()).toEqual(['Owner']);
    expect(await owner.getByText('Disable').count()).toBe(0);
    const self = cards.nth(1);
    expect(await self.getByText('Lead (you)').count()).toBe(1);
    expect(await self.locator('select').isDisabled()).toBe(true);

    await page.getByLabel('Role for Dev2').selectOption('admin');
    await expect.poll(async () => (await sent('PUT', '/api/admin/users/%40dev2/role')).length).toBe(1);
    await expect.poll(() => page.getByLabel('Role for Dev2').inputValue()).toBe('admin');

    await server.control('fail PUT /api/admin/users/%40dev1/role 409 the role changed meanwhile');
    await page.getByLabel('Role for Dev1').selectOption('admin');
    await page.locator('.user-mgmt-error').getByText('the role changed meanwhile').waitFor();

    const dev2 = page.locator('.user-card[data-user="dev2"]');
    await dev2.getByRole('button', { name: 'Disable' }).click();
    await dev2.getByText('Disabled').waitFor();
    expect(await dev2.locator('select, button').count()).toBe(0);
  });

  test('Config', async () => {
    const { page } = await openAs('owner', 'owner-pw', 'Administration');
    const name = page.getByLabel('Organization name');
    await name.fill('Studio Nine');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved.', { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Revision Control' }).click();
    await page.getByRole('tab', { name: 'Administration' }).click();
    await expect.poll(() => page.locator('.menu-bar').textContent()).toContain('Studio Nine');

    await page.getByLabel('Client port').fill('9555');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved. Changes to the client port take effect the next time the server starts.').waitFor();

    // Organization off: the portal row is greyed and its stored value is sent unchanged.
    await page.getByLabel(/^Enable organization features/).uncheck();
    const portal = page.getByLabel('Allow connection to organization features through a browser');
    expect(await portal.isDisabled()).toBe(true);
    await page.getByLabel('Online window (seconds)').fill('');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved.', { exact: true }).waitFor();
    const saved = await call(server, caFile, 'POST', '/api/login', { body: { username: 'lead', password: 'lead-pw', deviceId: 'x', deviceName: 'x' } });
    const stored = await call(server, caFile, 'GET', '/api/admin/config', { token: saved.body.token as string });
    expect(stored.body.config).toMatchObject({ enable_organization: false, enable_web_portal: true, online_window_seconds: 0, port: 9555 });

    // Shutdown: declined sends nothing; accepted signs out.
    page.once('dialog', (dialog) => void dialog.dismiss());
    await page.getByRole('button', { name: 'Shutdown Server' }).click();
    expect(await sent('POST', '/api/admin/shutdown')).toHaveLength(0);
    page.once('dialog', (dialog) => void dialog.accept());
    await page.getByRole('button', { name: 'Shutdown Server' }).click();
    await expect.poll(async () => (await sent('POST', '/api/admin/shutdown')).length).toBe(1);
    await expect.poll(async () => (await sent('POST', '/api/logout')).length).toBe(1);
  });

  test('Projects', async () => {
    const { page } = await openAs('owner', 'owner-pw', 'Administration');
    const art = page.locator('.project-card[data-project="Art"]');
    await art.getByText('1 member ▾').click();
    // The box follows the server's answer, so it is clicked rather than checked.
    await art.locator('.project-member-row', { hasText: 'Dev2' }).locator('input').click();
    await art.getByText('2 members ▾').waitFor();
    // The list drops over the card below its button; closing it uncovers the invite codes.
    await art.getByText('2 members ▾').click();

    // The code box keeps letters and digits, upper-cased, and sends on leaving.
    const code = art.getByLabel('Permanent invite code');
    await code.pressSequentially('ab-12 c9x');
    expect(await code.inputValue()).toBe('AB12C9');
    await code.blur();
    await art.getByRole('button', { name: 'Enable permanent code' }).click();
    await art.getByRole('button', { name: 'Disable permanent code' }).waitFor();
    const puts = (await server.requests()).filter((r) => r.method === 'PUT' && r.target.endsWith('/invite/permanent'));
    expect(puts).toHaveLength(2);

    // Enabled, the second user joins with it.
    const login = await call(server, caFile, 'POST', '/api/login', {
      body: { username: 'dev2', password: 'dev2-pw', deviceId: 'd2', deviceName: 'd2' },
    });
    const joined = await call(server, caFile, 'POST', '/api/projects/join', { token: login.body.token as string, body: { code: 'AB12C9' } });
    expect(joined.status).toBe(200);

    // An empty code while enabled is refused.
    await code.fill('');
    await code.blur();
    await art.getByText('an empty invite code cannot be active').waitFor();

    // Only the owner deletes, and only with the name typed exactly.
    await art.getByRole('button', { name: 'Delete project' }).click();
    await art.getByRole('button', { name: 'Continue' }).click();
    await art.getByLabel('Project name to delete').fill('art');
    expect(await art.getByRole('button', { name: 'Delete', exact: true }).isDisabled()).toBe(true);
    await art.getByRole('button', { name: 'Cancel' }).click();

    // Backups: the name travels with the request.
    await art.getByRole('button', { name: 'Create a backup' }).click();
    const prompt = page.getByLabel('Name this backup of Art');
    await prompt.fill('before-move');
    await page.getByRole('button', { name: 'Create backup' }).click();
    const card = page.locator('.backup-card[data-backup="before-move-2026-06-18"]');
    await card.getByText('Integrity not checked').waitFor();
    expect(await card.locator('.backup-facts').textContent()).toContain('from Art');
    await card.getByRole('button', { name: 'Check integrity' }).click();
    await card.getByText('Integrity verified 2026-06-18').waitFor();

    const hurt = page.locator('.backup-card[data-backup="hurt-2026-06-18"]');
    await hurt.getByRole('button', { name: 'Check integrity' }).click();
    await hurt.getByText('This backup is corrupted or incomplete (2 files)').waitFor();
    const lost = page.locator('.backup-card[data-backup="lost-2026-06-18"]');
    expect(await lost.getByRole('button', { name: 'Generate project' }).isDisabled()).toBe(true);
    await lost.getByRole('button', { name: 'Delete' }).click();
    await lost.getByRole('button', { name: 'Delete for good' }).click();
    await expect.poll(() => lost.count()).toBe(0);

    await hurt.getByRole('button', { name: 'Generate project' }).click();
    await page.getByLabel('Name the new project').fill('Art 2');
    await page.getByRole('button', { name: 'Generate project', exact: true }).last().click();
    await page.getByText('Created project “Art 2”.').waitFor();
    expect(await page.locator('.app-modal-body p').allTextContents()).toEqual([
      'Created project “Art 2”.',
      '1 of 2 members added.',
      'Not on this server: dev9.',
      'No files are checked out.',
    ]);
  });

  test('a project created here and a member added show in the project lists without signing out', async () => {
    const admin = (await openAs('lead', 'lead-pw', 'Administration')).page;
    const member = (await openAs('dev2', 'dev2-pw', 'Revision Control', undefined, true)).page;
    const listed = (page: typeof admin) => page.locator('.connections-list .connection-name-btn');

    await admin.getByLabel('New project name').fill('Zeta');
    await admin.getByRole('button', { name: 'New Project' }).click();
    await admin.locator('.project-card[data-project="Zeta"]').waitFor();
    const art = admin.locator('.project-card[data-project="Art"]');
    await art.getByText('1 member ▾').click();
    await art.locator('.project-member-row', { hasText: 'Dev2' }).locator('input').click();
    await art.getByText('2 members ▾').waitFor();

    await admin.getByRole('button', { name: 'Connections' }).first().click();
    await listed(admin).getByText('Zeta', { exact: true }).waitFor();
    await member.getByRole('button', { name: 'Connections' }).first().click();
    await listed(member).getByText('Art', { exact: true }).waitFor();
    expect((await listed(member).allTextContents()).sort()).toEqual(['Art', 'Demo']);
  });

  test('Devices', async () => {
    const one = await openAs('dev1', 'dev1-pw', 'Organization');
    const page = one.page;
    await page.getByRole('button', { name: 'Windows' }).click();
    await page.locator('.menu-dropdown-item--window', { hasText: 'Device Management' }).click();
    const laptop = page.locator('.device-card', { hasText: 'old-laptop' });
    const here = page.locator('.device-card', { hasText: 'this device' });
    await laptop.waitFor();
    await here.waitFor();
    await laptop.getByText('1 file checked out').waitFor();
    await here.getByText('1 file checked out').click();
    await here.getByText('here.txt').waitFor();

    // A poll held across a check-in does not undo it; the open list stays open across polls.
    await server.control('hold GET /api/devices');
    await page.clock.runFor(20_000);
    await here.getByRole('button', { name: 'Check in here.txt' }).click();
    await expect.poll(async () => (await sent('POST', '/api/devices/checkin')).length).toBe(1);
    await server.control('release GET /api/devices');
    await here.getByText('No files checked out').waitFor();
    await page.clock.runFor(20_000);
    await expect.poll(async () => (await sent('GET', '/api/devices')).length).toBeGreaterThanOrEqual(4);
    expect(await here.getByText('No files checked out').count()).toBe(1);

    // Removal texts: one's own device, then the current one.
    await laptop.getByRole('button', { name: 'Delete old-laptop' }).click();
    await page.getByText('“old-laptop” will be removed. Its 1 checked-out file will be checked in first.').waitFor();
    await page.getByRole('button', { name: 'Go back' }).click();
    // Signing in renamed the seeded device after this machine.
    const hereName = await here.locator('.device-name').evaluate((e) => e.firstChild!.textContent!);
    await here.locator('.device-remove-btn').click();
    await page
      .getByText(`“${hereName}” will be removed. It has no files checked out. This is the device you are using — you will be disconnected.`)
      .waitFor();
    await page.getByRole('button', { name: 'Go back' }).click();

    // A failed poll shows the notice until Retry.
    await server.control('fail GET /api/devices 500 down for a moment');
    await page.clock.runFor(20_000);
    await page.getByText('Couldn’t load devices.').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await laptop.waitFor();

    // An administrator sees every device with its owner and removes another user's by id alone.
    const two = await openAs('lead', 'lead-pw', 'Administration', undefined, true);
    const other = two.page.locator('.device-card', { hasText: 'old-laptop' });
    await other.getByText('owned by @dev1').waitFor();
    await other.getByRole('button', { name: 'Delete old-laptop' }).click();
    await two.page.getByText('“old-laptop” will be removed from @dev1. Its 1 checked-out file will be checked in first.').waitFor();
    await two.page.getByRole('button', { name: 'Remove device' }).click();
    await expect.poll(() => other.count()).toBe(0);
    const removal = (await server.requests()).filter((r) => r.method === 'DELETE' && r.target === '/api/devices');
    expect(removal).toHaveLength(1);
  });
});
