// The organisation's people views in the built page against the test server: free hours and
// meetings, the members list, and the account, settings and help modals. Page clock 2026-06-18
// 12:00 UTC (week 1).
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, installPausedClock, useRig, type RigPage } from './rig';
import { signIn } from './signin-support';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;
const PAGE_NOW = new Date('2026-06-18T12:00:00Z');

const SEED = {
  users: [
    { handle: 'owner', password: 'owner-pw', role: 'owner', displayName: 'Owner', lastSeenAt: '2026-06-18T11:50:00Z' },
    { handle: 'lead', password: 'lead-pw', role: 'admin', displayName: 'Lead', lastSeenAt: '2026-06-15T11:00:00Z' },
    {
      handle: 'dev1',
      password: 'dev1-pw',
      displayName: 'Dev1',
      timezone: 'Europe/Moscow',
      status: 'rigging',
    },
    {
      handle: 'dev2',
      password: 'dev2-pw',
      displayName: 'Dev2',
      timezone: 'UTC',
      lastSeenAt: '2026-06-18T11:01:00Z',
      status: '<img src=x onerror=alert(1)>',
    },
  ],
  projects: [{ name: 'Demo', members: ['owner', 'lead', 'dev1', 'dev2'] }],
  now: '2026-06-18T12:00:00Z',
  availability: { dev1: ['0-22', '6-23'] },
};

const rig = useRig();
let server: TestServer;
const dispatchers: Dispatcher[] = [];

async function openAs(handle: string, password: string, first = true): Promise<RigPage> {
  const dispatcher = new Dispatcher(DISPATCHER!);
  dispatchers.push(dispatcher);
  const view = first ? await rig.open({ dispatcher }) : await rig.openAnother({ dispatcher });
  const page = view.page;
  await installPausedClock(page, PAGE_NOW);
  await page.goto(rig.url);
  await signIn(page, server.host, handle, password);
  await page.locator('.app-modal-close').click();
  await page.getByRole('tab', { name: 'Organization' }).click();
  return view;
}

const cell = (view: RigPage, grid: 'personal' | 'team', slot: string) =>
  view.page.locator(`[aria-label="${grid}"] [data-slot="${slot}"]`);

async function drag(view: RigPage, grid: 'personal' | 'team', from: string, to: string) {
  const a = await cell(view, grid, from).boundingBox();
  const b = await cell(view, grid, to).boundingBox();
  const mouse = view.page.mouse;
  await mouse.move(a!.x + a!.width / 2, a!.y + a!.height / 2);
  await mouse.down();
  await mouse.move(b!.x + b!.width / 2, b!.y + b!.height / 2, { steps: 4 });
  await mouse.up();
}

async function sent(method: string, path: string): Promise<number> {
  return (await server.requests()).filter((r) => r.method === method && r.target.split('?')[0] === path).length;
}

describe.skipIf(!DISPATCHER || !SERVER)('organisation people views', () => {
  beforeEach(async () => {
    server = await TestServer.start(SERVER!, SEED);
  });
  afterEach(async () => {
    for (const d of dispatchers.splice(0)) await d.close();
    await server.close();
  });

  test('Availability', async () => {
    const one = await openAs('dev1', 'dev1-pw');
    const two = await openAs('dev2', 'dev2-pw', false);
    const page = one.page;
    // Stored in the device zone (UTC), shown in the account zone (Moscow, +3).
    await expect.poll(() => cell(one, 'personal', '1-1').getAttribute('class')).toContain('--mine');
    expect(await cell(one, 'personal', '0-2').getAttribute('class')).toContain('--mine');
    expect(await cell(one, 'personal', '0-22').getAttribute('class')).not.toContain('--mine');

    // From an empty cell the rectangle is added. With the PUTs held one is in flight; the last,
    // sent after it, carries the final set.
    await server.control('hold PUT /api/availability/me');
    await drag(one, 'personal', '2-10', '3-11');
    for (const slot of ['2-10', '2-11', '3-10', '3-11']) {
      expect(await cell(one, 'personal', slot).getAttribute('class')).toContain('--mine');
    }
    expect(await sent('PUT', '/api/availability/me')).toBe(1);
    await server.control('release PUT /api/availability/me');
    await expect.poll(() => sent('PUT', '/api/availability/me')).toBe(2);
    // From a free cell it is removed.
    await drag(one, 'personal', '3-11', '3-10');
    expect(await cell(one, 'personal', '3-10').getAttribute('class')).not.toContain('--mine');
    await expect.poll(() => sent('PUT', '/api/availability/me')).toBeGreaterThanOrEqual(3);

    // The second user (UTC) sees it after a poll: Tuesday 07:00 and 08:00 free for dev1 alone.
    expect(await cell(two, 'team', '2-7').getAttribute('class')).toContain('level-0');
    await two.page.clock.fastForward(20_000);
    await expect.poll(() => cell(two, 'team', '2-7').getAttribute('class')).toContain('level-1');
    expect(await cell(two, 'team', '2-8').getAttribute('class')).toContain('level-1');
    expect(await cell(two, 'team', '3-8').getAttribute('class')).toContain('level-0');

    // A team drag opens the card; a blank subject saves "Untitled meeting"; reopened, "Delete".
    await drag(one, 'team', '4-9', '4-10');
    await page.getByRole('button', { name: 'Save' }).click();
    const upcoming = page.locator('.meeting-entry');
    await expect.poll(() => upcoming.allTextContents()).toEqual(['Thu Jun 18, 6 AM – Thu Jun 18, 7 AM Untitled meeting']);
    expect(await sent('POST', '/api/meetings')).toBe(1);
    await upcoming.click();
    await page.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => page.getByText("Nothing's planned :)").count()).toBe(1);
    expect(await sent('DELETE', '/api/meetings/1')).toBe(1);

    await page.getByRole('button', { name: 'Previous week' }).click();
    expect(await page.locator('.availability-week-label b').textContent()).toBe('Week 1');
  });

  test('Members', async () => {
    const one = await openAs('dev1', 'dev1-pw');
    const page = one.page;
    const cards = page.locator('.member-card');
    await expect.poll(() => cards.count()).toBe(4);
    expect(await cards.nth(0).locator('.member-name').textContent()).toBe('Dev1 (you)');
    const dev2 = page.locator('.member-card[data-user="dev2"]');
    expect(await dev2.locator('.member-presence').textContent()).toBe('Last seen 59 minutes ago');
    expect(await dev2.locator('.member-presence').getAttribute('class')).toContain('--online');
    expect(await dev2.locator('.member-status').textContent()).toBe('<img src=x onerror=alert(1)>');
    expect(await page.locator('.member-card[data-user="lead"] .member-presence').textContent()).toBe('Offline');
    await page.clock.fastForward(60_000);
    await expect.poll(() => dev2.locator('.member-presence').textContent()).toBe('Last seen 1 hour ago');
    expect(await dev2.locator('.member-presence').getAttribute('class')).toContain('--away');

    // One's own status: Enter saves, the same text sends nothing, blanks save "".
    const own = cards.nth(0).locator('.member-status');
    await own.click();
    await page.getByLabel('Your status').fill('modelling');
    await page.getByLabel('Your status').press('Enter');
    await expect.poll(() => own.textContent()).toBe('modelling');
    expect(await sent('PATCH', '/api/account')).toBe(1);
    await own.click();
    await page.getByLabel('Your status').press('Enter');
    await own.click();
    await page.getByLabel('Your status').fill('   ');
    await page.getByLabel('Your status').press('Enter');
    await expect.poll(() => own.textContent()).toBe('No status set.');
    expect(await sent('PATCH', '/api/account')).toBe(2);
  });

  test('Account', async () => {
    const one = await openAs('dev1', 'dev1-pw');
    const page = one.page;
    await page.getByRole('button', { name: 'Account', exact: true }).click();
    await page.getByPlaceholder('dev1', { exact: true }).fill('Dev One');
    await page.getByPlaceholder('What are you working on?').fill('lighting');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('Saved', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await expect
      .poll(() => page.locator('.member-card').nth(0).locator('.member-name').textContent())
      .toBe('Dev One (you)');
    expect(await page.locator('.member-card').nth(0).locator('.member-status').textContent()).toBe('lighting');

    // A failing rename sends nothing more.
    await page.getByRole('button', { name: 'Account', exact: true }).click();
    const before = await sent('PATCH', '/api/account');
    await page.getByPlaceholder('e.g. macbook-air').fill('   ');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('name is required').waitFor();
    expect(await sent('PATCH', '/api/account')).toBe(before);

    // A 300 × 200 picture goes up as a 128 × 128 PNG.
    await page.getByPlaceholder('e.g. macbook-air').fill('studio');
    const png = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 300;
      canvas.height = 200;
      canvas.getContext('2d')!.fillRect(0, 0, 300, 200);
      return canvas.toDataURL('image/png').split(',')[1]!;
    });
    await page.getByLabel('Picture file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    // A failed upload keeps the picture; the next save sends it again.
    await server.control('fail PUT /api/avatars/me 500 upload refused');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('upload refused').waitFor();
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('Saved', { exact: true }).waitFor();
    expect(await sent('PUT', '/api/avatars/me')).toBe(2);
    // The preview shows the account's picture once the account has been read again after the
    // upload; until then it may still draw the previous one.
    const size = () =>
      page.evaluate(async () => {
        const img = document.querySelector<HTMLImageElement>('.account-avatar-preview img');
        if (!img) return null;
        await img.decode().catch(() => undefined);
        return [img.naturalWidth, img.naturalHeight];
      });
    await expect.poll(size).toEqual([128, 128]);

    // Passwords: a mismatch sends nothing; a change makes the next start ask for the password.
    await page.getByRole('button', { name: 'Change Password…' }).click();
    await page.getByLabel('Current password').fill('dev1-pw');
    await page.getByLabel('New password', { exact: true }).fill('one');
    await page.getByLabel('Confirm new password').fill('two');
    await page.getByRole('button', { name: 'Change Password', exact: true }).click();
    await page.getByText('New passwords do not match.').waitFor();
    expect(await sent('POST', '/api/account/password')).toBe(0);
    await page.getByLabel('Confirm new password').fill('one');
    await page.getByLabel('Confirm new password').press('Enter');
    await page.getByText('Password changed').waitFor();
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain('dev1-pw');
    expect(stored).not.toContain('"one"');
    await page.reload();
    await page.getByPlaceholder('Password').waitFor();
    expect(await sent('POST', '/api/session/resume')).toBe(0);

    // Settings survive a reload; help items open independently.
    await page.locator('.app-modal-close').click();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByText('Disable conflict/rollback warnings').click();
    await page.reload();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tsy-settings-v1')!).warningsEnabled)).toBe(false);
    await page.locator('.app-modal-close').click();
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    await page.getByText('What is checking out?').click();
    await page.getByText('What does reverting mean?').click();
    expect(await page.locator('.help-entry--open').count()).toBe(2);
    expect(await page.getByText('Tessary 0.3.0').count()).toBe(1);
  });
});
