// Layout and behaviour of the shared components and view styles in a real browser.
import { expect, test } from 'vitest';
import { fixtureReady, useRig } from './rig';

const rig = useRig();

async function scene(name: string) {
  const { page } = await rig.open();
  await page.goto(`${rig.url}/fixture/?scene=${name}`);
  await fixtureReady(page);
  return page;
}

test('Escape closes only the confirmation above a modal', async () => {
  const page = await scene('escape');
  await page.locator('.tsy-confirm-dialog').waitFor();
  const layers = await page.evaluate(() => {
    const z = (s: string) => Number(getComputedStyle(document.querySelector(s)!).zIndex);
    return { confirm: z('.tsy-confirm-overlay'), modal: z('.app-modal-overlay') };
  });
  expect(layers.confirm).toBeGreaterThan(layers.modal);
  await page.keyboard.press('Escape');
  expect(await page.locator('.tsy-confirm-dialog').count()).toBe(0);
  expect(await page.locator('.app-modal').count()).toBe(1);
  await page.keyboard.press('Escape');
  expect(await page.locator('.app-modal').count()).toBe(0);
  expect(await page.evaluate(() => (globalThis as unknown as { __fixture: { events: string[] } }).__fixture.events)).toEqual([
    'confirm closed',
    'modal closed',
  ]);
});

test('a context menu opened at the bottom-right corner ends 4 px inside both edges', async () => {
  const page = await scene('context-menu');
  const menu = page.locator('.context-menu');
  await menu.waitFor();
  await page.waitForFunction(() => {
    const r = document.querySelector('.context-menu')!.getBoundingClientRect();
    return Math.round(r.right) === innerWidth - 4;
  });
  const box = await page.evaluate(() => {
    const r = document.querySelector('.context-menu')!.getBoundingClientRect();
    return { right: r.right, bottom: r.bottom, width: r.width, w: innerWidth, h: innerHeight };
  });
  expect(box.right).toBeCloseTo(box.w - 4, 0);
  expect(box.bottom).toBeCloseTo(box.h - 4, 0);
  expect(box.width).toBeGreaterThanOrEqual(150);
  await page.setViewportSize({ width: 120, height: 800 });
  await page.evaluate(() => (globalThis as unknown as { __moveMenu: (x: number, y: number) => void }).__moveMenu(60, 10));
  await page.waitForFunction(() => Math.round(document.querySelector('.context-menu')!.getBoundingClientRect().left) === 4);
});

test('a prompt keeps its height when an error appears', async () => {
  const page = await scene('prompt');
  const dialog = page.locator('.tsy-confirm-dialog');
  await dialog.waitFor();
  const before = (await dialog.boundingBox())!.height;
  await page.locator('.tsy-prompt-input').fill('a/b');
  await expect.poll(() => page.locator('.tsy-prompt-error').textContent()).toBe('No slashes.');
  expect((await dialog.boundingBox())!.height).toBe(before);
});

test('a status icon takes its colour name; reduced motion drops the shimmer', async () => {
  const page = await scene('icons');
  await page.locator('.probe-red').waitFor();
  // The icon is drawn as a picture filled with the colour.
  const colours = await page.evaluate(() =>
    ['orange', 'pale-green', 'red', 'green', 'grey'].map(
      (c) => /fill="([^"]+)"/.exec(decodeURIComponent(getComputedStyle(document.querySelector(`.probe-${c}`)!).backgroundImage))?.[1],
    ),
  );
  expect(colours).toEqual(['#e2a54e', '#b7e0ae', '#e05252', '#4fc35a', '#b9b9b9']);
  const shimmer = () => page.evaluate(() => getComputedStyle(document.querySelector('.panel-header-shimmer')!).display);
  expect(await shimmer()).not.toBe('none');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  expect(await shimmer()).toBe('none');
});

// The tokens as the stylesheet's table states them; each is compared with the root's value once
// both are resolved by the browser.
const TOKENS: [string, 'color' | 'filter' | 'font' | 'length' | 'shadow' | 'text-shadow' | 'transition', string][] = [
  ['--bg-app', 'color', '#1a1a1a'],
  ['--bg-gutter', 'color', '#141414'],
  ['--bg-panel', 'color', '#303030'],
  ['--bg-panel-header', 'color', '#383838'],
  ['--bg-panel-inner', 'color', '#2a2a2a'],
  ['--bg-toolbar', 'color', '#333333'],
  ['--bg-input', 'color', '#222222'],
  ['--bg-hover', 'color', 'rgba(255, 255, 255, .08)'],
  ['--bg-hover-strong', 'color', 'rgba(255, 255, 255, .14)'],
  ['--bg-selected', 'color', '#5680c2'],
  ['--bg-selected-row', 'color', 'rgba(86, 128, 194, .32)'],
  ['--bg-selected-row-hover', 'color', 'rgba(86, 128, 194, .48)'],
  ['--bg-menu', 'color', '#141414'],
  ['--bg-menu-hover', 'color', '#2e2e2e'],
  ['--menu-separator', 'color', '#333333'],
  ['--menu-hint', 'color', '#575757'],
  ['--bg-ribbon-off', 'color', '#3a3a3a'],
  ['--bg-ribbon-on', 'color', '#9a9a9a'],
  ['--bg-row-alt', 'color', 'rgba(255, 255, 255, .025)'],
  ['--outline', 'color', '#5a5a5a'],
  ['--outline-hover', 'color', '#ffffff'],
  ['--outline-subtle', 'color', '#454545'],
  ['--text-primary', 'color', '#ececec'],
  ['--text-muted', 'color', '#999999'],
  ['--text-disabled', 'color', '#666666'],
  ['--text-shadow', 'text-shadow', '0 1px 0 rgba(0, 0, 0, .6)'],
  ['--folder-repo-filter', 'filter', 'brightness(0) saturate(100%) invert(56%) sepia(52%) saturate(500%) hue-rotate(176deg) brightness(95%) contrast(92%)'],
  ['--folder-workspace-filter', 'filter', 'brightness(0) saturate(100%) invert(72%) sepia(28%) saturate(600%) hue-rotate(358deg) brightness(95%) contrast(90%)'],
  ['--icon-repo-filter', 'filter', 'brightness(0) saturate(100%) invert(56%) sepia(52%) saturate(500%) hue-rotate(176deg) brightness(95%) contrast(92%)'],
  ['--icon-workspace-filter', 'filter', 'brightness(0) saturate(100%) invert(72%) sepia(28%) saturate(600%) hue-rotate(358deg) brightness(95%) contrast(90%)'],
  ['--icon-history-filter', 'filter', 'brightness(0) saturate(100%) invert(68%) sepia(42%) saturate(650%) hue-rotate(152deg) brightness(95%) contrast(92%)'],
  ['--icon-revision-filter', 'filter', 'brightness(0) saturate(100%) invert(56%) sepia(52%) saturate(500%) hue-rotate(176deg) brightness(95%) contrast(92%)'],
  ['--icon-time-filter', 'filter', 'brightness(0) saturate(100%) invert(72%) sepia(48%) saturate(650%) hue-rotate(358deg) brightness(98%) contrast(92%)'],
  ['--icon-muted-filter', 'filter', 'brightness(0) saturate(100%) invert(63%)'],
  ['--availability-green-base', 'color', 'rgb(46, 160, 67)'],
  ['--availability-green-swatch-2', 'color', 'color-mix(in srgb, rgb(46, 160, 67) 55%, #333333)'],
  ['--icon-organization-filter', 'filter', 'brightness(0) saturate(100%) invert(48%) sepia(34%) saturate(520%) hue-rotate(92deg) brightness(95%) contrast(90%)'],
  ['--bg-organization-tab', 'color', 'color-mix(in srgb, color-mix(in srgb, rgb(46, 160, 67) 55%, #333333) 65%, #383838)'],
  ['--border-organization-tab', 'color', 'color-mix(in srgb, color-mix(in srgb, rgb(46, 160, 67) 55%, #333333) 78%, #404040)'],
  ['--status-orange', 'color', '#e2a54e'],
  ['--status-pale-green', 'color', '#b7e0ae'],
  ['--status-red', 'color', '#e05252'],
  ['--status-green', 'color', '#4fc35a'],
  ['--status-grey', 'color', '#b9b9b9'],
  ['--maroon-base', 'color', 'rgb(150, 40, 60)'],
  ['--maroon-swatch-2', 'color', 'color-mix(in srgb, rgb(150, 40, 60) 55%, #333333)'],
  ['--icon-maroon-filter', 'filter', 'brightness(0) saturate(100%) invert(24%) sepia(54%) saturate(1800%) hue-rotate(328deg) brightness(92%) contrast(94%)'],
  ['--bg-administration-tab', 'color', 'color-mix(in srgb, color-mix(in srgb, rgb(150, 40, 60) 55%, #333333) 65%, #383838)'],
  ['--border-administration-tab', 'color', 'color-mix(in srgb, color-mix(in srgb, rgb(150, 40, 60) 55%, #333333) 78%, #404040)'],
  ['--font-ui', 'font', '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif'],
  ['--font-mono', 'font', 'ui-monospace, "Cascadia Code", "Consolas", monospace'],
  ['--radius-sm', 'length', '5px'],
  ['--radius-md', 'length', '8px'],
  ['--radius-lg', 'length', '16px'],
  ['--radius-xl', 'length', '20px'],
  ['--menu-bar-height', 'length', '32px'],
  ['--menu-bar-tabs-offset-y', 'length', '2px'],
  ['--panel-header-height', 'length', '28px'],
  ['--gutter-size', 'length', '3px'],
  ['--tab-height', 'length', '32px'],
  ['--toolbar-height', 'length', '58px'],
  ['--transition', 'transition', '.12s ease'],
  ['--shadow-panel', 'shadow', '0 1px 3px rgba(0, 0, 0, .35), inset 0 1px 0 rgba(255, 255, 255, .04)'],
];

test('the root tokens equal their table', async () => {
  const page = await scene('none');
  const mismatches = await page.evaluate((tokens) => {
    const property = { color: 'background-color', filter: 'filter', font: 'font-family', length: 'width', shadow: 'box-shadow', 'text-shadow': 'text-shadow', transition: 'transition' } as const;
    const resolve = (kind: keyof typeof property, value: string) => {
      const probe = document.createElement('div');
      probe.style.setProperty(property[kind], value);
      document.body.append(probe);
      const out = getComputedStyle(probe).getPropertyValue(property[kind]);
      probe.remove();
      return out;
    };
    return tokens
      .map(([name, kind, value]) => [name, resolve(kind, `var(${name})`), resolve(kind, value)])
      .filter(([, actual, expected]) => actual !== expected || actual === '');
  }, TOKENS);
  expect(mismatches).toEqual([]);
});

test('tree rows are 22 px high and share the header five columns', async () => {
  const page = await scene('tree');
  await page.locator('.tree-node').first().waitFor();
  const layout = await page.evaluate(() => {
    const columns = (el: Element) => Array.from(el.children).map((c) => [Math.round(c.getBoundingClientRect().left), Math.round(c.getBoundingClientRect().width)]);
    return {
      header: columns(document.querySelector('.file-tree-header')!),
      rows: Array.from(document.querySelectorAll('.tree-node')).map((r) => ({ height: r.getBoundingClientRect().height, columns: columns(r) })),
      deleted: {
        name: getComputedStyle(document.querySelector('.tree-node--deleted .tree-col-name')!).opacity,
        status: getComputedStyle(document.querySelector('.tree-node--deleted .tree-col-status')!).opacity,
        label: getComputedStyle(document.querySelector('.tree-node--deleted .tree-label')!).textDecorationLine,
      },
    };
  });
  expect(layout.header).toHaveLength(5);
  expect(layout.header.map(([, w]) => w)).toEqual([4, expect.any(Number), 148, 72, 128]);
  // The first column is the row's ribbon, its ::before.
  for (const row of layout.rows) {
    expect(row.height).toBe(22);
    expect(row.columns).toEqual(layout.header.slice(1));
  }
  expect(layout.deleted).toEqual({ name: '0.5', status: '1', label: 'line-through' });
});

test('tree rows: a file lines up with a folder at its depth, a row without a status keeps its columns, the selected row lights its ribbon', async () => {
  const page = await scene('rows');
  await page.locator('.tree-node').first().waitFor();
  const layout = await page.evaluate(() => {
    const box = (el: Element | null) => (el ? [Math.round(el.getBoundingClientRect().left), Math.round(el.getBoundingClientRect().width)] : null);
    const header = Array.from(document.querySelector('.file-tree-header')!.children).map(box);
    const rows = Object.fromEntries(
      Array.from(document.querySelectorAll<HTMLElement>('.tree-node')).map((r) => {
        const ribbon = getComputedStyle(r, '::before');
        return [
          r.dataset.nodeId!.slice('R/'.length) || 'R',
          {
            top: Math.round(r.getBoundingClientRect().top),
            height: r.getBoundingClientRect().height,
            ribbon: [ribbon.width, ribbon.backgroundColor],
            icon: box(r.querySelector('.tree-icon')),
            label: box(r.querySelector('.tree-label'))![0],
            name: box(r.querySelector('.tree-col-name')),
            status: box(r.querySelector('.tree-col-status')),
            size: box(r.querySelector('.tree-col-size')),
            modified: box(r.querySelector('.tree-col-modified')),
          },
        ];
      }),
    );
    const probe = document.createElement('div');
    document.body.append(probe);
    const color = (token: string) => {
      probe.style.backgroundColor = `var(${token})`;
      return getComputedStyle(probe).backgroundColor;
    };
    const colors = { off: color('--bg-ribbon-off'), on: color('--bg-ribbon-on') };
    probe.remove();
    return { header, rows, colors };
  });
  const { header, rows, colors } = layout;
  expect(Object.keys(rows).sort()).toEqual(['R', 'art', 'art/a.txt', 'art/b.txt', 'art/deep', 'art/deep/c.txt', 'top.txt']);
  for (const [id, row] of Object.entries(rows)) {
    expect(row.height, id).toBe(22);
    expect(row.ribbon, id).toEqual(['4px', id === 'art/b.txt' ? colors.on : colors.off]);
    expect([row.name, row.size, row.modified], id).toEqual([header[1], header[3], header[4]]);
    if (row.status) expect(row.status, id).toEqual(header[2]);
  }
  // The file with a status draws its cell; its selected neighbour has none and keeps its columns.
  expect(rows['art/a.txt']!.status).not.toBeNull();
  expect(rows['art/b.txt']!.status).toBeNull();
  // Files and folders at one depth share their icon's and name's places, a level further in below.
  for (const [file, folder] of [['top.txt', 'art'], ['art/a.txt', 'art/deep'], ['art/b.txt', 'art/deep']] as const) {
    expect([rows[file]!.icon, rows[file]!.label], file).toEqual([rows[folder]!.icon, rows[folder]!.label]);
  }
  expect(rows['art/deep/c.txt']!.label! - rows['art/a.txt']!.label!).toBe(16);
  expect(rows['art/a.txt']!.label! - rows['top.txt']!.label!).toBe(16);
});

test('folder tallies sit in the middle of their row; only a cut one shows the overflow mark, inside its cell', async () => {
  const page = await scene('tallies');
  const row = (name: string) => page.locator('.tree-node', { hasText: name });
  await row('many').locator('.status-tally-overflow').waitFor();
  expect(await row('few').locator('.status-tally-overflow').count()).toBe(0);
  const boxes = await row('many').evaluate((r) => {
    const rect = (b: DOMRect) => ({ top: b.top, bottom: b.bottom, right: b.right });
    const text = document.createRange();
    text.selectNodeContents(r.querySelector('.status-tally-overflow')!);
    return {
      row: rect(r.getBoundingClientRect()),
      cell: rect(r.querySelector('.tree-col-status')!.getBoundingClientRect()),
      chip: rect(r.querySelector('.status-tally')!.getBoundingClientRect()),
      mark: rect(text.getBoundingClientRect()),
    };
  });
  const middle = (b: { top: number; bottom: number }) => (b.top + b.bottom) / 2;
  expect(Math.abs(middle(boxes.chip) - middle(boxes.row))).toBeLessThanOrEqual(1);
  expect(boxes.mark.top).toBeGreaterThanOrEqual(boxes.row.top);
  expect(boxes.mark.bottom).toBeLessThanOrEqual(boxes.row.bottom);
  expect(Math.abs(middle(boxes.mark) - middle(boxes.chip))).toBeLessThanOrEqual(1);
  expect(boxes.mark.right).toBeLessThanOrEqual(boxes.cell.right);

  // The count's words are the chip's label; the tooltip's title is there only under the pointer.
  const chip = row('few').locator('.status-tally');
  expect(await chip.getAttribute('aria-label')).toBe('2 files checked out by you');
  expect(await chip.getAttribute('title')).toBeNull();
  await chip.hover();
  expect(await chip.getAttribute('title')).toBe('2 files checked out by you');
  await page.mouse.move(1, 290);
  expect(await chip.getAttribute('title')).toBeNull();
});

test('a graph card is 176 x 118 whatever its content', async () => {
  const page = await scene('graph');
  const card = page.locator('.graph-card');
  await card.waitFor();
  const box = (await card.boundingBox())!;
  expect([box.width, box.height]).toEqual([176, 118]);
});

test('the server area lays its regions side by side exactly from aspect 1', async () => {
  const page = await scene('server');
  await page.locator('.server-mgmt').waitFor();
  const sideBySide = (w: number, h: number) =>
    page.evaluate(
      ([width, height]) => {
        const area = document.getElementById('server-mgmt')!;
        area.style.width = `${width}px`;
        area.style.height = `${height}px`;
        const a = document.querySelector('.server-mgmt-config')!.getBoundingClientRect();
        const b = document.querySelector('.server-mgmt-projects')!.getBoundingClientRect();
        return a.top === b.top && a.right <= b.left;
      },
      [w, h],
    );
  expect(await sideBySide(800, 400)).toBe(true);
  expect(await sideBySide(500, 500)).toBe(true);
  expect(await sideBySide(499, 500)).toBe(false);
  expect(await sideBySide(400, 800)).toBe(false);
});

test('the built page starts in a plain browser without errors and shows the frame', async () => {
  const { page } = await rig.open();
  await page.goto(`${rig.url}/`);
  await page.locator('.layout-root').waitFor();
  const background = await page.evaluate(() => getComputedStyle(document.querySelector('.layout-root')!).backgroundColor);
  expect(background).toBe('rgb(20, 20, 20)');
  expect(await page.title()).toBe('Tessary');
});
