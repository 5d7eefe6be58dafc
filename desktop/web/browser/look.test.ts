// The look of the views as a user sees them: dialogs with fixed content on the fixture page, then
// the built page against the test server (Revision Control, the console, the settings and account
// modals, Administration), each checked through computed styles and laid-out boxes.
import { writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, fixtureReady, TestServer, useRig } from './rig';
import { signIn, tempDir } from './signin-support';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

const rig = useRig();

type Box = { left: number; top: number; right: number; bottom: number; width: number; height: number };

// The laid-out box of the first element matching `selector`.
function box(page: Page, selector: string): Promise<Box> {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

// Computed style properties of the first element matching `selector`.
function styles(page: Page, selector: string, names: string[]): Promise<Record<string, string>> {
  return page
    .locator(selector)
    .first()
    .evaluate((el, props) => {
      const s = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
    }, names);
}

async function scene(name: string) {
  const { page } = await rig.open();
  await page.goto(`${rig.url}/fixture/?scene=${name}`);
  await fixtureReady(page);
  return page;
}

describe('dialogs', () => {
  test('the trust fingerprint is a monospaced block whose wrapped lines stay inside it', async () => {
    const page = await scene('trust');
    const code = page.locator('.trust-fingerprint');
    await code.waitFor();
    expect(await styles(page, '.trust-fingerprint', ['display', 'word-break', 'font-family'])).toMatchObject({
      display: 'block',
      'word-break': 'break-all',
      'font-family': expect.stringMatching(/monospace/),
    });
    const lines = await code.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return Array.from(range.getClientRects()).map((r) => ({ top: r.top, bottom: r.bottom, left: r.left, right: r.right }));
    });
    const outer = await box(page, '.trust-fingerprint');
    const body = await box(page, '.app-modal-body');
    expect(new Set(lines.map((l) => Math.round(l.top))).size).toBeGreaterThan(1);
    for (const line of lines) {
      expect(line.top).toBeGreaterThanOrEqual(outer.top);
      expect(line.bottom).toBeLessThanOrEqual(outer.bottom);
      expect(line.right).toBeLessThanOrEqual(outer.right);
    }
    expect(outer.right).toBeLessThanOrEqual(body.right);
    expect((await box(page, '.trust-details')).top).toBeGreaterThanOrEqual(outer.bottom);
  });

  test('the Submit dialog: heading clear of the corner, facts stacked, paths left on one line, pill buttons sharing the row', async () => {
    const page = await scene('submit');
    await page.locator('.revision-file-row').first().waitFor();
    const modal = await box(page, '.app-modal--revision');
    const name = await box(page, '.revision-modal-name');
    const close = await box(page, '.app-modal-close');
    expect(name.top).toBeGreaterThanOrEqual(modal.top + 20);
    expect(name.left).toBeGreaterThanOrEqual(modal.left + 16);
    expect(name.right <= close.left || name.top >= close.bottom).toBe(true);
    expect(await styles(page, '.revision-modal-name', ['font-size', 'font-weight'])).toEqual({ 'font-size': '16px', 'font-weight': '700' });
    expect(modal.width).toBeLessThanOrEqual(520);

    const facts = await page.locator('.revision-modal-meta-item').evaluateAll((items) =>
      items.map((item) => {
        const [label, value] = [item.children[0]!.getBoundingClientRect(), item.children[1]!.getBoundingClientRect()];
        return { stacked: value.top >= label.bottom - 0.5, apart: item.getBoundingClientRect().right };
      }),
    );
    expect(facts.map((f) => f.stacked)).toEqual([true, true, true]);
    const items = await page.locator('.revision-modal-meta-item').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    expect(items[1]! - facts[0]!.apart).toBeGreaterThanOrEqual(8);

    // Each path starts where its cell starts; the long one is cut on its one line.
    const paths = await page.locator('.revision-file-path').evaluateAll((els) =>
      els.map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getClientRects()[0]!;
        const cell = el.getBoundingClientRect();
        return { offset: text.left - cell.left, height: cell.height, cut: el.scrollWidth > el.clientWidth, overflow: getComputedStyle(el).textOverflow };
      }),
    );
    for (const p of paths) {
      expect(Math.abs(p.offset)).toBeLessThanOrEqual(1);
      expect(p.height).toBeLessThanOrEqual(24);
      expect(p.overflow).toBe('ellipsis');
    }
    expect(paths.filter((p) => p.cut)).toHaveLength(1);

    const buttons = await page.locator('.revision-modal-actions .revision-pill-btn').evaluateAll((els) =>
      els.map((el) => ({ top: el.getBoundingClientRect().top, width: el.getBoundingClientRect().width })),
    );
    expect(buttons).toHaveLength(2);
    expect(buttons[0]!.top).toBe(buttons[1]!.top);
    expect(Math.abs(buttons[0]!.width - buttons[1]!.width)).toBeLessThanOrEqual(1);
    const actions = await box(page, '.revision-modal-actions');
    expect(actions.bottom).toBeLessThanOrEqual(modal.bottom);
  });

  test('a choice of three keeps each label on one line inside the dialog', async () => {
    const page = await scene('choice');
    await page.locator('.tsy-confirm-actions .revision-pill-btn').first().waitFor();
    const dialog = await box(page, '.tsy-confirm-dialog');
    const buttons = await page.locator('.tsy-confirm-actions .revision-pill-btn').evaluateAll((els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        const line = parseFloat(getComputedStyle(el).lineHeight);
        return { text: el.textContent, lines: Math.round((el.clientHeight - 16) / line), left: r.left, right: r.right };
      }),
    );
    expect(buttons.map((b) => [b.text, b.lines])).toEqual([
      ['Replace', 1],
      ['Skip Existing', 1],
      ['Cancel', 1],
    ]);
    for (const b of buttons) {
      expect(b.left).toBeGreaterThanOrEqual(dialog.left);
      expect(b.right).toBeLessThanOrEqual(dialog.right);
    }
  });
});

// Olivia owns the server and works in Moonbase from this device; Bob's laptop holds a check-out.
function lookSeed(hereDevice: string) {
  return {
    now: '2026-06-18T12:00:00Z',
    users: [
      { handle: 'olivia', password: 'olivia-pw', role: 'owner', displayName: 'Olivia', devices: [{ deviceId: hereDevice, name: 'here', hostname: 'here.local' }] },
      { handle: 'bob', password: 'bob-pw', displayName: 'Bob', devices: [{ deviceId: 'bob-laptop-id', name: 'bob-laptop', hostname: 'laptop.local' }] },
    ],
    config: { enable_organization: true },
    projects: [
      {
        name: 'Moonbase',
        members: ['olivia', 'bob'],
        locks: [{ user: 'bob', deviceId: 'bob-laptop-id', path: 'art/a.png' }],
        revisions: [
          { description: 'First import of the base station models and their textures', files: { 'art/a.png': 'PNG a\n', 'docs/readme.md': '# Moonbase\n' } },
          { description: 'Docking bay notes', files: { 'docs/dock.md': 'dock\n' } },
        ],
      },
    ],
  };
}

describe.skipIf(!DISPATCHER || !SERVER)('the built page', () => {
  let server: TestServer | null = null;
  let dispatcher: Dispatcher | null = null;
  const dirs: string[] = [];

  afterEach(async () => {
    await dispatcher?.close();
    dispatcher = null;
    await server?.close();
    server = null;
    for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
  });

  // Signs Olivia in through the form, links a workspace holding two new files in "sub", and
  // closes the Connections window.
  async function openAsOwner(): Promise<Page> {
    dispatcher = new Dispatcher(DISPATCHER!);
    const identity = (await dispatcher.value('get_device_identity', { fallbackId: null, fallbackName: null })) as { deviceId: string };
    server = await TestServer.start(SERVER!, lookSeed(identity.deviceId));
    const view = await rig.open({ dispatcher });
    const page = view.page;
    page.setDefaultTimeout(15_000);
    await page.goto(rig.url);
    await signIn(page, server.host, 'olivia', 'olivia-pw');
    const folder = tempDir('look');
    dirs.push(folder);
    mkdirSync(join(folder, 'sub'));
    writeFileSync(join(folder, 'sub', 'new.txt'), 'new\n');
    writeFileSync(join(folder, 'sub', 'more.txt'), 'more\n');
    view.folderAnswer = folder;
    const active = page.locator('.connection-card--active');
    await active.getByRole('button', { name: 'Browse…' }).click();
    await expect.poll(() => active.locator('.connection-workspace-input').inputValue()).toBe(folder);
    await page.locator('.app-modal-close').click();
    await page.locator('.panel-frame[data-panel-id="history"]').waitFor();
    return page;
  }

  // The description column's width and the head row's height of the History table.
  const historyColumns = (page: Page) =>
    page.evaluate(() => ({
      description: document.querySelector('.history-table th.history-col-description')!.getBoundingClientRect().width,
      head: document.querySelector('.history-table thead tr')!.getBoundingClientRect().height,
    }));

  test('Revision Control: tab separators, disabled tools, History columns, folder tallies, the console prompt', async () => {
    const page = await openAsOwner();

    const separators = await page.locator('.menu-tab-sep').evaluateAll((els) => els.map((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]));
    expect(separators.length).toBeGreaterThan(0);
    for (const size of separators) expect(size).toEqual([1, 14]);

    // With nothing selected Submit is unavailable: no fill, a muted label, a faint icon.
    const submit = '.toolbar-btn:has-text("Submit")';
    await page.locator(`${submit}.toolbar-btn--disabled`).waitFor();
    await page.locator(submit).hover();
    expect(await styles(page, submit, ['background-color', 'color', 'opacity'])).toEqual({ 'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(153, 153, 153)', opacity: '1' });
    expect(await styles(page, `${submit} img`, ['opacity'])).toEqual({ opacity: '0.3' });
    const refresh = '.toolbar-btn:has-text("Refresh")';
    expect(await styles(page, refresh, ['color'])).toEqual({ color: 'rgb(236, 236, 236)' });
    expect(await styles(page, `${refresh} img`, ['opacity'])).toEqual({ opacity: '0.9' });

    // History at the default layout and at the smallest window: the description keeps its room
    // and the head stays one row.
    await page.locator('.history-col-description', { hasText: 'Docking bay notes' }).waitFor();
    for (const size of [undefined, { width: 940, height: 600 }]) {
      if (size) await page.setViewportSize(size);
      await expect.poll(async () => (await historyColumns(page)).description).toBeGreaterThanOrEqual(180);
      expect((await historyColumns(page)).head).toBeLessThanOrEqual(25);
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    // A collapsed folder's short tally is drawn whole; only a cut one fades.
    await page.locator('.panel-tab', { hasText: 'Workspace' }).click();
    const tally = page.locator('.tree-node', { hasText: 'sub' }).locator('.status-tallies');
    await tally.waitFor();
    expect(await tally.evaluate((el) => [getComputedStyle(el).maskImage, getComputedStyle(el).webkitMaskImage])).toEqual(['none', 'none']);
    expect(await tally.locator('.status-tally').first().textContent()).toBe('2');

    // The console's prompt: no field border or fill of its own.
    await page.getByRole('button', { name: 'Windows' }).click();
    await page.locator('.menu-dropdown-item--window', { hasText: 'Console' }).click();
    await page.keyboard.press('Escape');
    await page.locator('.console-input').waitFor();
    expect(await styles(page, '.console-input', ['border-top-style', 'background-color'])).toEqual({
      'border-top-style': 'none',
      'background-color': 'rgba(0, 0, 0, 0)',
    });
  });

  test('Settings and Account modals: drawn buttons and fields, Tab kept inside the modal', async () => {
    const page = await openAsOwner();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('.settings-reset').waitFor();
    expect(await styles(page, '.settings-reset', ['border-top-width', 'background-color'])).toEqual({
      'border-top-width': '1px',
      'background-color': 'rgb(51, 51, 51)',
    });
    const sections = await page.locator('.settings-section').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().top));
    expect(sections.length).toBe(3);
    // Tab and Shift+Tab walk the modal's controls and never the menu bar behind it.
    for (const key of [...Array(14).fill('Tab'), ...Array(6).fill('Shift+Tab')]) {
      await page.keyboard.press(key);
      expect(await page.evaluate(() => !!document.activeElement?.closest('.app-modal'))).toBe(true);
    }
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Account', exact: true }).click();
    await page.locator('.account-heading').waitFor();
    expect(await styles(page, '.account-heading', ['text-align'])).toEqual({ 'text-align': 'center' });
    expect(await styles(page, '.account-label', ['font-size', 'color'])).toEqual({ 'font-size': '11px', color: 'rgb(153, 153, 153)' });
    const fields = await page.locator('.account-field input, .account-field select').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().height));
    expect(fields.length).toBe(5);
    for (const height of fields) expect(height).toBeGreaterThanOrEqual(28);
    for (const label of ['Change Picture…', 'Change Password…', 'Save Changes']) {
      const button = page.getByRole('button', { name: label });
      expect(await button.evaluate((el) => [getComputedStyle(el).borderTopWidth, getComputedStyle(el).backgroundColor])).toEqual(['1px', 'rgb(51, 51, 51)']);
    }
  });

  test('Administration: configuration fieldsets, project and device cards', async () => {
    const page = await openAsOwner();
    await page.getByRole('tab', { name: 'Administration' }).click();
    await page.locator('.server-config-fieldset').first().waitFor();
    expect(await styles(page, '.server-config-fieldset', ['border-top-width', 'border-top-style'])).toEqual({
      'border-top-width': '1px',
      'border-top-style': 'solid',
    });
    expect(await styles(page, '.server-config-fieldset > legend.server-config-legend', ['text-transform', 'color'])).toEqual({
      'text-transform': 'uppercase',
      color: 'rgb(153, 153, 153)',
    });
    // Labels take the room the fields leave: at the region's narrowest no label runs past two
    // lines, and no field is wider than 180 px.
    const rows = await page.locator('.server-config-field').evaluateAll((els) =>
      els.map((el) => {
        const label = el.querySelector('span')!;
        const field = el.querySelector('input, select')!;
        const range = document.createRange();
        range.selectNodeContents(label);
        const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
        return { lines: tops.size, width: field.getBoundingClientRect().width };
      }),
    );
    expect(Math.max(...rows.map((r) => r.lines))).toBeLessThanOrEqual(2);
    expect(Math.max(...rows.map((r) => r.width))).toBeLessThanOrEqual(180);

    // The project's name and its member count apart; the member list opens below its button.
    const card = page.locator('.project-card[data-project="Moonbase"]');
    await card.waitFor();
    const name = await box(page, '.project-card[data-project="Moonbase"] .project-card-name');
    const members = card.locator('.project-card-members-btn');
    const button = await box(page, '.project-card[data-project="Moonbase"] .project-card-members-btn');
    expect(button.left - name.right).toBeGreaterThanOrEqual(8);
    await members.click();
    const list = await box(page, '.project-card[data-project="Moonbase"] .project-member-list');
    const whole = await box(page, '.project-card[data-project="Moonbase"]');
    expect(list.top).toBeGreaterThanOrEqual(button.bottom);
    expect(list.top).toBeLessThan(button.bottom + 10);
    expect(list.top).toBeLessThan(whole.bottom);
    expect(Math.abs(list.right - button.right)).toBeLessThanOrEqual(1);
    const row = await box(page, '.project-card[data-project="Moonbase"] .project-member-row');
    expect(row.height).toBeLessThanOrEqual(26);
    await members.click();
    // An inactive permanent code reads muted.
    expect(await styles(page, '.project-card[data-project="Moonbase"] .project-invite-code--inactive', ['color', 'opacity'])).toEqual({
      color: 'rgb(153, 153, 153)',
      opacity: '0.45',
    });

    // Bob's laptop: name, owner and host apart; the check-in button an icon of 24 x 24.
    const device = page.locator('.device-card', { hasText: 'bob-laptop' });
    await device.waitFor();
    const gap = await device.locator('.device-name').evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el.firstChild!);
      return el.querySelector('.device-owner')!.getBoundingClientRect().left - range.getBoundingClientRect().right;
    });
    expect(gap).toBeGreaterThanOrEqual(4);
    expect(await device.locator('.device-hostname').evaluate((el) => el.getBoundingClientRect().top)).toBeGreaterThanOrEqual(
      await device.locator('.device-name').evaluate((el) => el.getBoundingClientRect().bottom),
    );
    await device.locator('.device-files-toggle').click();
    const checkin = device.locator('.device-checkin-btn');
    await checkin.waitFor();
    expect(await checkin.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height, el.scrollWidth, el.scrollHeight])).toEqual([24, 24, 24, 24]);
  });

  test('the log-in window keeps its place when an error appears', async () => {
    dispatcher = new Dispatcher(DISPATCHER!);
    const { page } = await rig.open({ dispatcher });
    await page.goto(rig.url);
    const modal = page.locator('.app-modal');
    await page.getByPlaceholder('IP address (host:port)').waitFor();
    await page.getByPlaceholder('IP address (host:port)').fill('127.0.0.1:1');
    await page.getByPlaceholder('@username').pressSequentially('olivia');
    await page.locator('.login-form input[type=password]').fill('pw');
    const before = (await modal.boundingBox())!;
    await page.getByRole('button', { name: 'Log in', exact: true }).click();
    await page.locator('.connection-error:not(.connection-error--hidden)').waitFor();
    expect((await page.locator('.connection-error').textContent())!.length).toBeGreaterThan(0);
    expect(await modal.boundingBox()).toEqual(before);
  });
});
