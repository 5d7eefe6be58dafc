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
