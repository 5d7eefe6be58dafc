// The workspace layout end to end: panels shown and hidden from the windows menu, a gutter dragged
// past its end, a panel moved onto another's edge, all kept across a reload; and the poll's
// conditional depot-tree requests.
import { rmSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, TestServer, installPausedClock, useRig } from './rig';
import { localStorageText, seed, signIn, tempDir } from './signin-support';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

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

// The active tab's stored layout in a compact form: "V0.5(repo,console)".
async function storedRevision(p: Page): Promise<string> {
  const text = (await localStorageText(p))['tsy-layout-v1'] ?? 'null';
  type Node = { type: string; panelId?: string; direction?: string; ratio?: number; first?: Node; second?: Node } | null;
  const show = (n: Node): string =>
    !n ? 'null' : n.type === 'leaf' ? n.panelId! : `${n.direction === 'horizontal' ? 'H' : 'V'}${n.ratio}(${show(n.first!)},${show(n.second!)})`;
  return show((JSON.parse(text) as Record<string, Node>).revision ?? null);
}

// The drawn layout in the same form, read from the split view's elements.
function drawnLayout(p: Page): Promise<string> {
  return p.evaluate(() => {
    const show = (el: Element | null): string => {
      if (!el) return 'null';
      if (el.classList.contains('panel-frame')) return el.getAttribute('data-panel-id') ?? '?';
      const ratio = el.getAttribute('data-ratio');
      const panes = [...el.children].filter((c) => c.classList.contains('split-pane'));
      return `${el.classList.contains('split--horizontal') ? 'H' : 'V'}${ratio}(${show(panes[0]!.firstElementChild)},${show(panes[1]!.firstElementChild)})`;
    };
    return show(document.querySelector('.layout-root')!.firstElementChild);
  });
}

async function center(p: Page, selector: string) {
  const box = (await p.locator(selector).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe.skipIf(!DISPATCHER || !SERVER)('layout', () => {
  test('9: panels shown, hidden, resized and moved survive a reload; ticks ask If-None-Match and get 304', async () => {
    server = await TestServer.start(SERVER!, seed());
    dispatcher = new Dispatcher(DISPATCHER!);
    const page = await rig.open({ dispatcher });
    const p = page.page;
    await installPausedClock(p);
    await p.goto(`${rig.url}/`);
    await signIn(p, server.host, '@dev', 'dev-pw');
    const folder = tempDir('layout');
    dirs.push(folder);
    page.folderAnswer = folder;
    const active = p.locator('.connection-card--active');
    await active.getByRole('button', { name: 'Browse…' }).click();
    await expect.poll(() => active.locator('.connection-workspace-input').inputValue()).toBe(folder);
    await p.locator('.app-modal-close').click();
    await p.locator('.panel-frame[data-panel-id="history"]').waitFor();
    expect(await drawnLayout(p)).toBe('H0.75(repo,history)');

    // Hide History, show Console: it goes below Repository, the largest panel.
    await p.getByRole('button', { name: 'Windows' }).click();
    const entry = (title: string) => p.locator('.menu-dropdown-item--window', { hasText: title });
    await entry('History').click();
    await entry('Console').click();
    expect(await entry('Console').locator('.menu-window-bullet').textContent()).toBe('•');
    expect(await entry('History').locator('.menu-window-bullet').textContent()).toBe('\u00a0');
    await p.keyboard.press('Escape');
    await expect.poll(() => drawnLayout(p)).toBe('V0.5(repo,console)');

    // A gutter dragged past its end stops at 0.85.
    const gutter = await center(p, '.layout-root .split-gutter');
    await p.mouse.move(gutter.x, gutter.y);
    await p.mouse.down();
    await p.mouse.move(gutter.x, 795, { steps: 4 });
    expect(await p.evaluate(() => document.body.style.cursor)).toBe('row-resize');
    await p.mouse.up();
    await expect.poll(() => drawnLayout(p)).toBe('V0.85(repo,console)');
    expect(await storedRevision(p)).toBe('V0.85(repo,console)');

    // Repository onto Console's left edge, released away from any zone.
    const edge = await center(p, '.panel-frame[data-panel-id="repo"] .panel-edge--top');
    await p.mouse.move(edge.x, edge.y);
    await p.mouse.down();
    await p.locator('.panel-frame[data-panel-id="console"] .drop-zone--left').waitFor();
    const zone = await center(p, '.panel-frame[data-panel-id="console"] .drop-zone--left');
    await p.mouse.move(zone.x, zone.y, { steps: 4 });
    await p.locator('.drop-zone--left.drop-zone--active').waitFor();
    await p.locator('.drag-ghost .panel-title', { hasText: 'Repository' }).waitFor();
    await p.mouse.move(zone.x + 300, zone.y, { steps: 2 });
    await p.mouse.up();
    await expect.poll(() => drawnLayout(p)).toBe('H0.5(repo,console)');
    expect(await p.locator('.drag-ghost').count()).toBe(0);

    await p.reload();
    await p.locator('.panel-frame[data-panel-id="console"]').waitFor();
    expect(await drawnLayout(p)).toBe('H0.5(repo,console)');
    expect(await storedRevision(p)).toBe('H0.5(repo,console)');

    // Two poll ticks after the reloaded page's first request, which has no tag to send: both
    // ticks send the tag of that answer.
    const tags = async () =>
      (await server!.requests()).filter((r) => r.target === '/api/depot/tree').map((r) => r.headers['if-none-match'] ?? null);
    const treeCalls = () => page.invoked('pinned_fetch').filter((args) => String(args.url).endsWith('/api/depot/tree'));
    await expect.poll(async () => (await tags()).length).toBe(2);
    // A tick that starts before the reloaded page has stored its first answer has no tag yet
    // (the server may have the request while the page still waits for the answer): tick until two
    // ticks in a row have sent one.
    let sent = await tags();
    for (let i = 0; i < 6 && !(sent.length >= 4 && sent.at(-1) && sent.at(-2)); i++) {
      const before = sent.length;
      await p.clock.runFor(20_000);
      await expect.poll(async () => (await tags()).length).toBe(before + 1);
      sent = await tags();
    }
    const [first, reloaded] = sent;
    const [tick1, tick2] = sent.slice(-2);
    expect([first, reloaded]).toEqual([null, null]);
    expect(tick1).toMatch(/^"[0-9a-f]{16}"$/);
    expect(tick2).toBe(tick1);
    // The same request sent again through the native fetch is answered 304 without a body.
    const replay = (await dispatcher.value('pinned_fetch', treeCalls().at(-1)!)) as { status: number; body: string };
    expect(replay).toMatchObject({ status: 304, body: '' });
  });
});
