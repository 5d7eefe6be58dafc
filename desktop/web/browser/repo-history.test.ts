// History and console end to end: the built page signed in through the form against the test
// server (a project of 120 revisions) and the stdio dispatcher; a teammate acts through the
// server's control lines.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, useRig, type RigPage } from './rig';
import { call, signIn } from './signin-support';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

export const HOSTILE_FILE = '<img src=x onerror=alert(1)>.txt';
const LONG_DESCRIPTION = 'A long description that keeps going '.repeat(4).slice(0, 130);

// 120 revisions: ab.txt reads A, B, A, C; gone.txt is deleted, added again and deleted; a hostile
// name, a 1,536-byte file, a 130-character description; "fix" in three descriptions.
function historySeed() {
  const revisions: Record<string, unknown>[] = [
    { author: 'ann', description: 'first files', files: { 'ab.txt': 'A', 'docs/intro.txt': 'hello', 'gone.txt': 'g1', [HOSTILE_FILE]: 'text', 'big.bin': 'x'.repeat(1536) } },
    { author: 'bob', description: 'B for ab', files: { 'ab.txt': 'B', 'docs/other.txt': 'o' } },
    { author: 'ann', description: 'back to A', files: { 'ab.txt': 'A' } },
    { author: 'bob', description: 'fix: C for ab', files: { 'ab.txt': 'C' } },
    { author: 'ann', description: 'drop gone', delete: ['gone.txt'] },
    { author: 'ann', description: 'gone again', files: { 'gone.txt': 'g2' } },
    { author: 'ann', description: 'drop gone for good', delete: ['gone.txt'] },
    { author: 'bob', description: LONG_DESCRIPTION, files: { 'docs/intro.txt': 'hello again' } },
    { author: 'ann', description: 'Markup <b>bold</b> <img src=x onerror=alert(1)>', files: { 'notes.txt': 'n' } },
  ];
  while (revisions.length < 120) {
    const n = revisions.length + 1;
    revisions.push({ author: n % 2 ? 'ann' : 'bob', description: n % 40 === 0 ? `fix step ${n}` : `step ${n}`, files: { [`log/${n % 7}.txt`]: `v${n}` } });
  }
  return {
    clock: '2026-03-01T10:00:00Z',
    users: [
      { handle: 'admin', password: 'admin-pw', role: 'admin', displayName: 'Ada Admin' },
      { handle: 'ann', password: 'ann-pw', role: 'member', displayName: 'Ann' },
      { handle: 'bob', password: 'bob-pw', role: 'member', displayName: 'Bob Example' },
    ],
    projects: [{ name: 'Demo', members: ['admin', 'ann', 'bob'], revisions }],
  };
}


const rig = useRig();
let server: TestServer | null = null;
let dispatcher: Dispatcher | null = null;
let dirs: string[] = [];

afterEach(async () => {
  await dispatcher?.close();
  dispatcher = null;
  await server?.close().catch(() => {});
  server = null;
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

// The page signed in as `handle`, with Demo active, a workspace folder, and a layout of the
// repository beside the history over the console; on the Organization tab, History beside
// Availability.
async function open(handle: string, password: string, caFile?: string): Promise<RigPage> {
  server = await TestServer.start(SERVER!, historySeed(), caFile ? ['--ca-out', caFile] : []);
  dispatcher = new Dispatcher(DISPATCHER!);
  const page = await rig.open({ dispatcher });
  const p = page.page;
  await p.goto(`${rig.url}/blank`);
  await p.evaluate(() =>
    localStorage.setItem(
      'tsy-layout-v1',
      JSON.stringify({
        revision: {
          type: 'split',
          direction: 'horizontal',
          ratio: 0.45,
          first: { type: 'leaf', panelId: 'repo' },
          second: {
            type: 'split',
            direction: 'vertical',
            ratio: 0.6,
            first: { type: 'leaf', panelId: 'history' },
            second: { type: 'leaf', panelId: 'console' },
          },
        },
        organization: {
          type: 'split',
          direction: 'horizontal',
          ratio: 0.5,
          first: { type: 'leaf', panelId: 'availability' },
          second: { type: 'leaf', panelId: 'history' },
        },
      }),
    ),
  );
  await p.goto(`${rig.url}/`);
  await signIn(p, server.host, handle, password);
  const card = p.locator('.connection-card', { hasText: 'Demo' });
  const select = card.getByRole('button', { name: 'Select project' });
  if (await select.isVisible()) await select.click();
  await card.getByRole('button', { name: 'Active project' }).waitFor();
  const folder = mkdtempSync(join(tmpdir(), 'tessary-history-ws-'));
  dirs.push(folder);
  page.folderAnswer = folder;
  await card.getByRole('button', { name: 'Browse…' }).click();
  await expect.poll(() => card.locator('.connection-workspace-input').inputValue()).toBe(folder);
  await p.locator('.app-modal-close').click();
  await p.locator('.history-row').first().waitFor();
  return page;
}

const revisionQueries = async () =>
  (await server!.requests()).filter((r) => r.method === 'GET' && r.target.startsWith('/api/revisions')).map((r) => r.target);

async function serverRow(p: Page, name: string) {
  await p.getByRole('tab', { name: 'Server' }).click();
  return p.locator('.tree-node', { has: p.locator('.tree-label', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
}

describe.skipIf(!DISPATCHER || !SERVER)('history and console', () => {
  test('History: pages, search, folder filter, a teammate submit, the graph, the detail and a rollback', async () => {
    const page = await open('@ann', 'ann-pw');
    const p = page.page;
    const rows = p.locator('.history-row');
    await expect.poll(() => rows.count()).toBe(50);
    const loadMore = p.getByRole('button', { name: 'Load older revisions' });
    await loadMore.click();
    await expect.poll(() => rows.count()).toBe(100);
    await loadMore.click();
    await expect.poll(() => rows.count()).toBe(120);
    await expect.poll(() => loadMore.count()).toBe(0);
    // Markup in a description is text.
    await p.getByText('Markup <b>bold</b> <img src=x onerror=alert(1)>', { exact: true }).waitFor();
    const cut = p.locator('.history-col-description', { hasText: 'A long description' });
    expect(await cut.getAttribute('title')).toBe(LONG_DESCRIPTION);
    expect((await cut.textContent())!.endsWith('…')).toBe(true);

    await p.getByPlaceholder('Search').pressSequentially('fix');
    await expect.poll(() => rows.count()).toBe(4);
    await p.waitForTimeout(400);
    // One request for the whole word (a loaded machine may space the keys out, so a prefix may go too).
    expect((await revisionQueries()).filter((t) => t.includes('q=fix'))).toEqual(['/api/revisions?limit=50&q=fix']);
    await p.getByPlaceholder('Search').fill('');
    await expect.poll(() => rows.count()).toBe(50);

    // A folder filters, the root unfilters.
    await (await serverRow(p, 'docs')).click();
    await expect.poll(() => rows.count()).toBe(3);
    expect(await revisionQueries()).toContain('/api/revisions?limit=50&path=docs');
    await p.locator('.tree-node--root').click();
    await expect.poll(() => rows.count()).toBe(50);

    // A teammate's submit: the first page loads again and leads with it.
    expect(await server!.command(JSON.stringify({ act: 'submit', project: 'Demo', path: 'docs/intro.txt', user: 'bob', description: '#42' }))).toEqual(['ok']);
    await p.locator('.toolbar-btn', { hasText: 'Refresh' }).click();
    await expect.poll(() => rows.first().locator('.history-col-description').textContent()).toBe('#42');
    expect(await rows.first().locator('.history-col-revision').textContent()).toBe('121');
    expect(await rows.first().locator('.history-author-name').textContent()).toBe('Bob Example');

    // The graph of A, B, A, C.
    await (await serverRow(p, 'ab.txt')).click();
    await p.getByRole('button', { name: 'Graph View' }).click();
    await p.getByRole('button', { name: 'List View' }).waitFor();
    const cards = p.locator('.graph-card');
    await expect.poll(() => cards.count()).toBe(3);
    expect(await cards.locator('.graph-card-version').allTextContents()).toEqual(['1', '2', '2']);
    // The current card needs the server hashes of the status computation.
    await expect.poll(() => cards.nth(2).getAttribute('class')).toContain('graph-card--current');
    expect(await cards.nth(1).getAttribute('class')).toContain('graph-card--dead');
    expect(await p.locator('.graph-view-file').textContent()).toBe('ab.txt');
    const graph = p.locator('.graph-view');
    await graph.hover();
    for (let i = 0; i < 12; i++) await p.mouse.wheel(0, -400);
    await expect.poll(() => graph.getAttribute('data-zoom')).toBe('2.5');
    for (let i = 0; i < 20; i++) await p.mouse.wheel(0, 400);
    await expect.poll(() => graph.getAttribute('data-zoom')).toBe('0.25');

    // Card B opens revision 2 with the file preselected.
    await cards.nth(1).click();
    const modal = p.getByRole('dialog', { name: 'Revision 2' });
    await modal.waitFor();
    const selected = modal.locator('.revision-file-row--selected');
    expect(await selected.locator('.revision-file-path').allTextContents()).toEqual(['ab.txt']);
    const show = modal.getByRole('button', { name: 'Show selected in graph view' });
    expect(await show.isDisabled()).toBe(false);
    await modal.locator('.revision-file-row', { hasText: 'docs/other.txt' }).click({ modifiers: ['Control'] });
    expect(await show.isDisabled()).toBe(true);
    await modal.locator('.revision-file-row', { hasText: 'ab.txt' }).click();

    await modal.getByRole('button', { name: 'Revert selected files back to this revision' }).click();
    await p.getByText('Reverting will submit a new revision restoring the selected files to how they were at revision 2.').waitFor();
    await p.keyboard.press('Escape');
    await p.getByText('Are you sure?').waitFor({ state: 'detached' });
    expect(await modal.isVisible()).toBe(true);
    await modal.getByRole('button', { name: 'Revert selected files back to this revision' }).click();
    await p.getByRole('button', { name: 'I am sure' }).click();
    await p.getByText('Rollback complete').waitFor();
    await p.getByRole('button', { name: 'Okay' }).click();
    await p.getByRole('button', { name: 'List View' }).click();
    await p.locator('.toolbar-btn', { hasText: 'Refresh' }).click();
    await expect.poll(() => rows.first().locator('.history-col-revision').textContent()).toBe('122');
    expect(await rows.first().locator('.history-col-description').textContent()).toBe('Rolled back ab.txt to revision 2.');

    // A rollback confirmed on the Organization tab, where the Repository panel has no place, runs
    // at once on Revision Control.
    await p.getByRole('tab', { name: 'Organization' }).click();
    const orgRow = p.locator('.history-row', { has: p.locator('.history-col-revision', { hasText: /^3$/ }) });
    await orgRow.getByRole('button', { name: 'Open revision details' }).click();
    const three = p.getByRole('dialog', { name: 'Revision 3' });
    await three.getByRole('button', { name: 'Revert selected files back to this revision' }).click();
    await p.getByRole('button', { name: 'I am sure' }).click();
    await p.getByRole('tab', { name: 'Revision Control', selected: true }).waitFor();
    await p.getByText('Restored this file to revision 3. Your workspace copies were updated to match.').waitFor();
    await p.getByRole('button', { name: 'Okay' }).click();
    expect(await p.locator('img[src="x"]').count()).toBe(0);
    expect((await server!.requests()).some((r) => r.target === '/x')).toBe(false);
  });

  test('Console: banner, echo and history, errors, and a masked password that works', async () => {
    const caDir = mkdtempSync(join(tmpdir(), 'tessary-history-ca-'));
    dirs.push(caDir);
    const caFile = join(caDir, 'ca.pem');
    const page = await open('@admin', 'admin-pw', caFile);
    const p = page.page;
    const banner = p.locator('.console-banner');
    await expect.poll(() => banner.textContent()).toMatch(/^Connected to .+ \/ Demo as admin \(.+\)$/);
    const input = p.getByLabel('Console command');
    const lines = p.locator('.console-line');
    // Runs one line; answers its echo (the first input line appended) and the line after it. The
    // repository actions may log lines of their own meanwhile.
    const run = async (text: string) => {
      const before = await lines.count();
      await input.fill(text);
      await input.press('Enter');
      await expect.poll(() => input.isDisabled()).toBe(false);
      const echoAt = async () => {
        const classes = await lines.evaluateAll((els) => els.map((el) => el.className));
        const index = classes.findIndex((c, i) => i >= before && c.includes('console-line--input'));
        return index >= 0 && index + 1 < classes.length ? index : -1;
      };
      await expect.poll(echoAt).not.toBe(-1);
      const index = await echoAt();
      const answer = lines.nth(index + 1);
      return {
        echo: await lines.nth(index).textContent(),
        text: await answer.textContent(),
        error: (await answer.getAttribute('class'))!.includes('console-line--error'),
      };
    };

    expect((await run('status')).echo).toBe('> status');
    await input.press('ArrowUp');
    expect(await input.inputValue()).toBe('status');
    expect((await run('help')).error).toBe(true);
    expect(await run('checkout "//a b.txt')).toEqual({ echo: '> checkout "//a b.txt', text: 'unbalanced quotes', error: true });

    const added = await run('adduser @dev2 "s3cret pw"');
    expect(added.echo).toBe('> adduser @dev2 ••••••');
    expect(added.error).toBe(false);
    await input.press('ArrowUp');
    expect(await input.inputValue()).toBe('adduser @dev2 ');
    expect(await p.locator('body').textContent()).not.toContain('s3cret');
    await input.fill('');

    // A console revert of a file marked for delete: the page reads the workspace and the records
    // again, so the file is unmarked and nothing is left to submit.
    await p.getByRole('tab', { name: 'Workspace' }).click();
    await p.locator('.tree-node--root').click();
    await p.locator('.toolbar-btn', { hasText: 'Pull Latest' }).click();
    const notes = p.locator('.tree-node', { has: p.locator('.tree-label', { hasText: /^notes\.txt$/ }) });
    await notes.waitFor();
    await expect.poll(() => p.locator('.toolbar--busy').count()).toBe(0);
    await notes.click();
    await p.locator('.toolbar-btn', { hasText: 'Delete' }).click();
    await p.getByRole('tab', { name: 'Server' }).click();
    await expect.poll(() => notes.getAttribute('class')).toContain('tree-node--deleted');
    // A hostile file name echoed by the console stays text.
    const hostile = await run(`checkout "//${HOSTILE_FILE}"`);
    expect(hostile.echo).toBe(`> checkout "//${HOSTILE_FILE}"`);
    expect(await p.locator('img[src="x"]').count()).toBe(0);
    const reverted = await run('revert //notes.txt');
    expect(reverted.error).toBe(false);
    await expect.poll(() => notes.getAttribute('class')).not.toContain('tree-node--deleted');
    await p.getByRole('button', { name: 'List Changes' }).click();
    await p.getByText('Nothing to submit').waitFor();

    const login = await call(server!, caFile, 'POST', '/api/login', {
      body: { username: '@dev2', password: 's3cret pw', deviceId: 'd2', deviceName: 'box', remember: false },
    });
    expect(login.status).toBe(200);
  });
});
