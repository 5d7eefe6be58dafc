// The Repository panel in the fixture page against the seeded test server and the real
// dispatcher: the two trees with their chips, tallies and revision counts, the Submit dialog, New
// Folder and drag-and-drop import. A teammate acts through the server's control lines.
import { chmodSync, chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, fixtureReady, useRig, type RigPage } from './rig';
import { PROJECT, REPO_SEED, control } from './repoRig';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

// The shared seed plus a 1,536-byte file and a file whose contents went A, B, A, C.
const SEED = {
  ...REPO_SEED,
  projects: REPO_SEED.projects.map((p) => ({
    ...p,
    revisions: [
      ...p.revisions,
      { files: { 'docs/big.bin': 'x'.repeat(1536), 'hist.txt': 'A\n' } },
      { files: { 'hist.txt': 'B\n' } },
      { files: { 'hist.txt': 'A\n' } },
      { files: { 'hist.txt': 'C\n' } },
    ],
  })),
};

interface World {
  server: TestServer;
  dispatcher: Dispatcher;
  rig: RigPage;
  page: Page;
  workspace: string;
  // Every tree notice and progress line shown since the page started.
  seen(): Promise<{ notices: string[]; progress: string[]; spells: number; pulsed: boolean }>;
  close(): Promise<void>;
}

const rig = useRig();
let world: World | null = null;
const extraDirs: string[] = [];

afterEach(async () => {
  await world?.close();
  world = null;
  for (const dir of extraDirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

type PanelApi = {
  connection: () => { login: (form: object) => Promise<{ ok: boolean; error?: string }>; setWorkspacePath: (p: string) => void; projectReady: boolean };
  data: () => { fetchRevisionPage: (q: object) => Promise<{ ok: boolean; revisions?: { description: string; revision: number }[] }> };
};

// Signed in as the member in the panel scene; texts of the tree notices and the progress line are
// recorded from the start.
// `dropped`: the dispatcher runs without the superuser's rights, so folder permissions bind.
// `env`: further environment entries of the dispatcher.
async function open(options: { dropped?: boolean; env?: Record<string, string> } = {}): Promise<World> {
  const user = options.dropped && process.getuid?.() === 0 ? { uid: 65534, gid: 65534 } : undefined;
  const server = await TestServer.start(SERVER!, SEED);
  const dispatcher = new Dispatcher(DISPATCHER!, options.env ?? {}, user);
  const page = await rig.open({ dispatcher });
  const workspace = mkdtempSync(join(tmpdir(), 'tessary-rig-tree-'));
  if (user) chownSync(workspace, user.uid, user.gid);
  await page.page.goto(`${rig.url}/fixture/?scene=repo-panel`);
  await fixtureReady(page.page);
  await page.page.waitForFunction(() => !!(globalThis as { __panel?: unknown }).__panel);
  await page.page.evaluate(() => {
    // `spells`: how often the progress line has come up, however briefly.
    const seen = { notices: [] as string[], progress: [] as string[], spells: 0, pulsed: false };
    (globalThis as unknown as { __seen: typeof seen }).__seen = seen;
    let shown = false;
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.workspace-tree-notice')) {
        if (seen.notices.at(-1) !== el.textContent) seen.notices.push(el.textContent ?? '');
      }
      for (const el of document.querySelectorAll('.toolbar-progress-label')) {
        if (seen.progress.at(-1) !== el.textContent) seen.progress.push(el.textContent ?? '');
      }
      const now = document.querySelector('.toolbar-progress') !== null;
      if (now && !shown) seen.spells += 1;
      shown = now;
      if (document.querySelector('.tree-label--pulse')) seen.pulsed = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
  });
  const login = await page.page.evaluate(async (url) => {
    const f = (globalThis as unknown as {
      __fixture: { bridge: { fetchServerCertificate: (h: string) => Promise<{ fingerprint: string }> }; pins: { setPin: (u: string, fp: string) => void } };
    }).__fixture;
    const cert = await f.bridge.fetchServerCertificate(url.replace(/^https:\/\//, ''));
    f.pins.setPin(url, cert.fingerprint);
    const panel = (globalThis as unknown as { __panel: PanelApi }).__panel;
    return panel.connection().login({ ip: url, username: '@ann', password: 'ann-pw', remember: false });
  }, server.url);
  if (!login.ok) throw new Error(`sign-in: ${login.error}`);
  await page.page.waitForFunction(() => (globalThis as unknown as { __panel: PanelApi }).__panel.connection().projectReady);
  await page.page.evaluate((path) => (globalThis as unknown as { __panel: PanelApi }).__panel.connection().setWorkspacePath(path), workspace);
  world = {
    server,
    dispatcher,
    rig: page,
    page: page.page,
    workspace,
    seen: () =>
      page.page.evaluate(
        () => (globalThis as unknown as { __seen: { notices: string[]; progress: string[]; spells: number; pulsed: boolean } }).__seen,
      ),
    async close() {
      await dispatcher.close();
      await server.close();
      try {
        chmodSync(workspace, 0o755);
      } catch {
        // Gone already.
      }
      rmSync(workspace, { recursive: true, force: true });
    },
  };
  return world;
}

const seen = (w: World) => w.seen();
const row = (w: World, name: string): Locator => w.page.locator('.tree-node', { has: w.page.locator('.tree-label', { hasText: new RegExp(`^${escape(name)}$`) }) });
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const chips = (w: World, name: string) => row(w, name).locator('.status-chip').allTextContents();
const tool = (w: World, label: string) => w.page.locator('.toolbar-btn', { hasText: new RegExp(`^${escape(label)}$`) });
const tab = (w: World, label: 'Server' | 'Workspace') => w.page.locator('.panel-tab', { hasText: label }).click();
const idle = (w: World) => w.page.waitForFunction(() => !document.querySelector('.toolbar-progress'));

async function expand(w: World, name: string) {
  const r = row(w, name);
  if ((await r.locator('.tree-toggle').getAttribute('aria-label')) === 'Expand') await r.locator('.tree-toggle').click();
}

async function collapse(w: World, name: string) {
  const r = row(w, name);
  if ((await r.locator('.tree-toggle').getAttribute('aria-label')) === 'Collapse') await r.locator('.tree-toggle').click();
}

// A deliberate refresh, done once its progress line has come up and gone again.
async function refresh(w: World) {
  const before = (await seen(w)).spells;
  await tool(w, 'Refresh').click();
  await expect.poll(async () => (await seen(w)).spells).toBeGreaterThan(before);
  await idle(w);
}

function edit(w: World, path: string, text: string) {
  const file = join(w.workspace, path);
  chmodSync(file, 0o644);
  writeFileSync(file, text);
}

// Pulls the whole project into the empty workspace, from the root row.
async function pullAll(w: World) {
  await expect.poll(() => row(w, `${w.workspace}/`).count()).toBe(1);
  await row(w, `${w.workspace}/`).click();
  await tool(w, 'Pull Latest').click();
  await expect.poll(() => row(w, 'docs').count()).toBe(1);
  await idle(w);
}

async function revisions(w: World) {
  return w.page.evaluate(async () => {
    const panel = (globalThis as unknown as { __panel: PanelApi }).__panel;
    const page = await panel.data().fetchRevisionPage({ limit: 3 });
    return (page.revisions ?? []).map((r) => r.description);
  });
}

describe.skipIf(!DISPATCHER || !SERVER)('repository panel', () => {
  test('Trees: reading, sizes and times, pull, chips on both tabs, tallies, the delete tally, Enter, revision counts', async () => {
    const w = await open();
    await expect.poll(() => row(w, `${w.workspace}/`).count()).toBe(1);
    expect((await seen(w)).notices).toContain(`Reading ${w.workspace}…`);

    await tab(w, 'Server');
    await expect.poll(() => row(w, PROJECT).count()).toBe(1);
    await expand(w, 'docs');
    expect(await row(w, 'big.bin').locator('.tree-col-size').textContent()).toBe('1.5 KB');
    expect(await row(w, 'big.bin').locator('.tree-col-modified').textContent()).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/);

    await tab(w, 'Workspace');
    await pullAll(w);
    expect((await seen(w)).progress.some((t) => /^Downloading \(\d+\/\d+ files( · \d+%)?\)…$/.test(t))).toBe(true);
    expect((await seen(w)).pulsed).toBe(true);
    expect(await w.page.locator('.status-chip', { hasText: 'Not added' }).count()).toBe(0);
    expect(await chips(w, 'a.txt')).toEqual([]);

    // Check out two files and edit a third without a checkout.
    await expand(w, 'docs');
    await row(w, 'a.txt').click();
    await row(w, 'c.txt').click({ modifiers: ['Control'] });
    await tool(w, 'Checkout').click();
    await expect.poll(() => chips(w, 'a.txt')).toEqual(['Checked out']);
    expect(await chips(w, 'c.txt')).toEqual(['Checked out']);
    edit(w, 'docs/a.txt', 'alpha edited\n');
    edit(w, 'docs/readme.md', '# Docs, edited\n');
    await w.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => chips(w, 'a.txt')).toEqual(['Checked out, Modified']);
    expect(await chips(w, 'readme.md')).toEqual(['Modified']);

    // A teammate's lock, seen on both tabs after a refresh.
    await control(w.server, { act: 'lock', project: PROJECT, path: 'art/icon.png', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    writeFileSync(join(w.workspace, 'notes.txt'), 'new\n');
    await refresh(w);
    await expand(w, 'art');
    await expect.poll(() => chips(w, 'icon.png')).toEqual(['Checked out by Bob Example']);
    await expect.poll(() => chips(w, 'notes.txt')).toEqual(['Not added']);

    // Tallies of a collapsed folder: two checked out, then one modified.
    await collapse(w, 'docs');
    expect(await chips(w, 'docs')).toEqual(['2', '1']);
    expect(await row(w, 'docs').locator('.status-chip').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual([
      '2 files checked out by you',
      '1 file modified',
    ]);

    await tab(w, 'Server');
    await expand(w, 'docs');
    await expand(w, 'art');
    // The Server tab shows the same lock descriptors, never a plain "Modified" or "Not added".
    expect(await chips(w, 'a.txt')).toEqual(['Checked out, Modified']);
    expect(await chips(w, 'c.txt')).toEqual(['Checked out']);
    expect(await chips(w, 'icon.png')).toEqual(['Checked out by Bob Example']);
    const serverChips = await w.page.locator('.file-tree .status-chip').allTextContents();
    expect(serverChips.filter((t) => t === 'Modified' || t === 'Not added')).toEqual([]);
    expect(await row(w, 'readme.md').locator('.status-chip').count()).toBe(0);

    // A marked delete: its collapsed parent's red tally leads to the struck row on the Server tab.
    await tab(w, 'Workspace');
    await expand(w, 'src');
    await row(w, 'util.h').click();
    await tool(w, 'Delete').click();
    await idle(w);
    await expect.poll(() => row(w, 'util.h').count()).toBe(0);
    await collapse(w, 'src');
    const tally = row(w, 'src').locator('.status-chip--red');
    await expect.poll(() => tally.getAttribute('aria-label')).toBe('1 file marked for delete');
    await tally.click();
    await expect.poll(() => w.page.locator('.panel-tab--active').textContent()).toBe('Server');
    await expect.poll(() => row(w, 'util.h').getAttribute('class')).toContain('tree-node--selected');
    expect(await row(w, 'util.h').getAttribute('class')).toContain('tree-node--deleted');

    // Enter on a file opens its absolute path.
    await tab(w, 'Workspace');
    await expand(w, 'docs');
    await row(w, 'b.txt').click();
    await w.page.keyboard.press('Enter');
    await expect.poll(() => w.rig.shellCalls.filter((c) => c.op === 'opener.openPath').map((c) => c.args.path)).toEqual([
      join(w.workspace, 'docs/b.txt'),
    ]);

    // Revision counts: one history batch per head revision.
    await expect.poll(() => row(w, 'hist.txt').locator('.tree-revision-count').textContent()).toBe('(2/2)');
    const batches = async () => (await w.server.requests()).filter((r) => r.target.startsWith('/api/files/history/batch')).length;
    const before = await batches();
    await control(w.server, { act: 'submit', project: PROJECT, path: 'hist.txt', user: 'bob', text: 'D\n' });
    await refresh(w);
    await expect.poll(() => row(w, 'hist.txt').locator('.tree-revision-count').textContent()).toBe('(2/3)');
    expect((await batches()) - before).toBe(1);
  });

  test('Submit, then New Folder and drop: the dialog, descriptions verbatim; refused names, a trimmed folder, dropped files, the replace prompt', async () => {
    const w = await open();
    await pullAll(w);
    writeFileSync(join(w.workspace, 'notes.txt'), 'new\n');
    edit(w, 'docs/readme.md', '# Docs, edited\n');
    await refresh(w);
    await expect.poll(() => chips(w, 'notes.txt')).toEqual(['Not added']);
    await row(w, 'notes.txt').click();
    await tool(w, 'Add New').click();
    await expect.poll(() => chips(w, 'notes.txt')).toEqual(['Marked for add']);

    await row(w, `${w.workspace}/`).click();
    await tool(w, 'Submit').click();
    const dialog = w.page.getByRole('dialog', { name: 'Submit a new revision' });
    await expect.poll(() => dialog.count()).toBe(1);
    const head = await w.page.evaluate(() => (globalThis as unknown as { __panel: { data: () => { headRevision: number } } }).__panel.data().headRevision);
    const facts = await dialog.locator('.revision-modal-meta-value').allTextContents();
    expect(facts[0]).toBe(String(head + 1));
    expect(facts[2]).toBe('2/2');
    expect(await dialog.locator('.revision-file-row').allTextContents()).toEqual(['notes.txt(Added)', 'docs/readme.md(Edited)']);
    const warning = dialog.locator('.submit-hint--warning');
    expect(await warning.count()).toBe(1);
    await dialog.locator('.revision-file-row', { hasText: 'docs/readme.md' }).click();
    expect(await warning.count()).toBe(0);
    await dialog.locator('.revision-file-row', { hasText: 'notes.txt' }).click();
    expect(await dialog.getByRole('button', { name: 'Submit Changes' }).isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Select All' }).click();
    await dialog.locator('.revision-file-row', { hasText: 'docs/readme.md' }).click();
    await dialog.getByPlaceholder('Enter a description of your changes').fill('- fixed the intro');
    await dialog.getByRole('button', { name: 'Submit Changes' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await idle(w);
    expect((await revisions(w))[0]).toBe('- fixed the intro');

    writeFileSync(join(w.workspace, 'more.txt'), 'more\n');
    await refresh(w);
    await row(w, 'more.txt').click();
    await tool(w, 'Add New').click();
    await expect.poll(() => chips(w, 'more.txt')).toEqual(['Marked for add']);
    await tool(w, 'Submit').click();
    await dialog.getByPlaceholder('Enter a description of your changes').fill('#42');
    await dialog.getByRole('button', { name: 'Submit Changes' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await idle(w);
    expect((await revisions(w)).slice(0, 2)).toEqual(['#42', '- fixed the intro']);

    // New folder and drop, in the same workspace.
    await row(w, `${w.workspace}/`).click({ button: 'right' });
    await w.page.getByRole('menuitem').filter({ hasText: 'New Folder…' }).click();
    const field = w.page.getByLabel('Folder name');
    const create = w.page.getByRole('button', { name: 'Create' });
    for (const [name, error] of [
      ['Aux.txt', '"Aux.txt" is a reserved name on Windows.'],
      ['a.', "A folder name can't end with a dot."],
      ['docs', 'An item named "docs" already exists here.'],
    ] as const) {
      await field.fill(name);
      expect(await w.page.getByRole('alert').textContent()).toBe(error);
      expect(await create.isDisabled()).toBe(true);
    }
    await field.fill('Docs');
    expect(await create.isDisabled()).toBe(false);
    await field.fill('  Art  ');
    await create.click();
    await expect.poll(() => row(w, 'Art').getAttribute('class')).toContain('tree-node--selected');

    // Three files dropped on a file row land in its folder.
    const outside = mkdtempSync(join(tmpdir(), 'tessary-rig-drop-'));
    extraDirs.push(outside);
    const sources = ['drop-one.txt', 'drop-two.txt', 'drop-three.txt'].map((name) => {
      writeFileSync(join(outside, name), `${name}\n`);
      return join(outside, name);
    });
    await expand(w, 'docs');
    const box = (await row(w, 'b.txt').boundingBox())!;
    const at = { x: box.x + 40, y: box.y + box.height / 2 };
    await w.rig.emitEvent('drag', { type: 'enter', paths: sources, ...at });
    await w.rig.emitEvent('drag', { type: 'over', ...at });
    await expect.poll(() => row(w, 'docs').getAttribute('class')).toContain('tree-node--drop-target');
    await w.rig.emitEvent('drag', { type: 'drop', paths: sources, ...at });
    await expect.poll(() => row(w, 'drop-three.txt').count()).toBe(1);
    expect(readFileSync(join(w.workspace, 'docs/drop-one.txt'), 'utf8')).toBe('drop-one.txt\n');

    // Two of them again, changed: the prompt, and Cancel imports nothing.
    writeFileSync(sources[0]!, 'changed\n');
    await w.rig.emitEvent('drag', { type: 'drop', paths: sources.slice(0, 2), ...at });
    await expect.poll(() => w.page.locator('.tsy-confirm-title').textContent()).toBe('Replace existing items?');
    expect(await w.page.locator('.tsy-confirm-text').textContent()).toBe('2 dropped item(s) already exist here: drop-one.txt, drop-two.txt.');
    await w.page.getByRole('button', { name: 'Cancel' }).click();
    await w.page.waitForTimeout(300);
    expect(readFileSync(join(w.workspace, 'docs/drop-one.txt'), 'utf8')).toBe('drop-one.txt\n');
  });

  test('A refused submit keeps the dialog, the choice and the reason; a held upload shows its progress over the dialog', async () => {
    const w = await open();
    await pullAll(w);
    writeFileSync(join(w.workspace, 'first.txt'), 'first\n');
    writeFileSync(join(w.workspace, 'second.txt'), 'second\n');
    await refresh(w);
    await expect.poll(() => chips(w, 'second.txt')).toEqual(['Not added']);
    await row(w, 'first.txt').click();
    await row(w, 'second.txt').click({ modifiers: ['Control'] });
    await tool(w, 'Add New').click();
    await expect.poll(() => chips(w, 'second.txt')).toEqual(['Marked for add']);
    await control(w.server, { requireDescriptions: true });

    await row(w, `${w.workspace}/`).click();
    await tool(w, 'Submit').click();
    const dialog = w.page.getByRole('dialog', { name: 'Submit a new revision' });
    await dialog.locator('.revision-file-row', { hasText: 'second.txt' }).click();
    await dialog.getByRole('button', { name: 'Submit Changes' }).click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toContain('a description is required');
    expect((await dialog.locator('.revision-modal-meta-value').allTextContents())[2]).toBe('1/2');
    expect(await dialog.locator('.revision-file-row', { hasText: 'second.txt' }).getAttribute('class')).toContain('submit-file-row--excluded');

    // The upload waits on the server: the progress line shows above the dialog's overlay.
    await w.server.control('hold POST /api/files/upload');
    await dialog.getByPlaceholder('Enter a description of your changes').fill('the first of two');
    await dialog.getByRole('button', { name: 'Submit Changes' }).click();
    const line = dialog.getByRole('status');
    await expect.poll(() => line.textContent()).toBe('Uploading (0/1 files · 0%)…');
    expect(await dialog.getByRole('alert').count()).toBe(0);
    const box = (await line.boundingBox())!;
    const shown = await w.page.evaluate(
      ({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.app-modal--revision [role=status]'),
      { x: box.x + box.width / 2, y: box.y + box.height / 2 },
    );
    expect(shown).toBe(true);
    await w.server.control('release POST /api/files/upload');
    await expect.poll(() => dialog.count()).toBe(0);
    await idle(w);
    expect((await revisions(w))[0]).toBe('the first of two');
    expect(await chips(w, 'second.txt')).toEqual(['Marked for add']);
  }, 90_000);

  test('A silent server: the depot tree request times out, the last tree stays and the bar says so', async () => {
    const w = await open({ env: { TESSARY_TEST_READ_TIMEOUT_MS: '5000' } });
    await tab(w, 'Server');
    await expect.poll(() => row(w, PROJECT).count()).toBe(1);
    await w.server.control('hold GET /api/depot/tree');
    await tool(w, 'Refresh').click();
    const bar = w.page.locator('.depot-error-bar');
    await bar.getByText('The server is not answering. The request timed out.', { exact: true }).waitFor({ timeout: 60_000 });
    expect(await row(w, PROJECT).count()).toBe(1);
    expect((await seen(w)).notices.filter((text) => text.includes('not answering'))).toEqual([]);
    await w.server.control('release GET /api/depot/tree');
    await bar.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => bar.count()).toBe(0);
    expect(await row(w, PROJECT).count()).toBe(1);
  }, 90_000);

  test('Unreadable folder: one orange chip, an empty toggle, nothing under it marked, and why', async () => {
    const w = await open({ dropped: true });
    await pullAll(w);
    chmodSync(join(w.workspace, 'art'), 0o000);
    try {
      await refresh(w);
      await expect.poll(() => chips(w, 'art')).toEqual(['Unreadable']);
      const chip = row(w, 'art').locator('.status-chip');
      expect(await chip.getAttribute('title')).toBe('Folder could not be read');
      expect(await chip.getAttribute('class')).toContain('status-chip--orange');
      expect(await row(w, 'art').locator('.tree-toggle--empty').count()).toBe(1);
      expect(await w.page.locator('.status-chip', { hasText: 'Marked for delete' }).count()).toBe(0);
      await chip.click();
      await expect.poll(() => w.page.locator('.tsy-confirm-text').textContent())
        .toBe('This folder could not be listed, so its files are not shown and are never marked for delete. Check its permissions, then Refresh.');
      await w.page.getByRole('button', { name: 'Okay' }).click();
      await tab(w, 'Server');
      await expand(w, 'art');
      expect(await chips(w, 'icon.png')).toEqual([]);
    } finally {
      chmodSync(join(w.workspace, 'art'), 0o755);
    }
  });
});
