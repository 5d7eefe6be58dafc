// The stylesheet's fixed sizes and layers that the components rely on. Layout itself is checked
// in a real browser by the browser rig's fixture page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';

const css = ['base.css', 'views.css']
  .map((f) => readFileSync(join(import.meta.dirname, '..', 'src', 'styles', f), 'utf8'))
  .join('\n');

// The declarations of every rule whose selector list is exactly `selector`, later ones winning.
function rule(selector: string, source = css): Record<string, string> {
  const out: Record<string, string> = {};
  const plain = source.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, sel, body] of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (sel!.trim().replace(/\s+/g, ' ') !== selector) continue;
    for (const decl of body!.split(';')) {
      const colon = decl.indexOf(':');
      if (colon > 0) out[decl.slice(0, colon).trim()] = decl.slice(colon + 1).trim();
    }
  }
  expect(Object.keys(out).length, selector).toBeGreaterThan(0);
  return out;
}

test('root tokens the window and the views depend on', () => {
  const root = rule(':root');
  expect(root['--bg-gutter']).toBe('#141414');
  expect(root['--bg-app']).toBe('#1a1a1a');
  expect(root['--menu-bar-height']).toBe('32px');
  expect(root['--panel-header-height']).toBe('28px');
  expect(root['--toolbar-height']).toBe('58px');
  expect(root['--bg-menu']).toBe('var(--bg-gutter)');
});

test('confirmations draw above modal windows, which draw above context menus', () => {
  const confirm = Number(rule('.tsy-confirm-overlay')['z-index']);
  const modal = Number(rule('.app-modal-overlay')['z-index']);
  expect(modal).toBe(600);
  expect(confirm).toBeGreaterThan(modal);
  expect(Number(rule('.context-menu-overlay')['z-index'])).toBe(500);
});

test('fixed sizes: tree rows, their five columns, graph cards', () => {
  expect(rule('.tree-node')).toMatchObject({ height: '22px', 'white-space': 'nowrap' });
  expect(rule('.file-tree-header, .tree-node')['grid-template-columns']).toBe('4px minmax(0, 1fr) 148px 72px 128px');
  expect(rule('.graph-card')).toMatchObject({ width: '176px', height: '118px', 'box-sizing': 'border-box' });
});

test('hidden prompt errors keep their line; reduced motion drops the shimmer', () => {
  expect(rule('.tsy-prompt-error--hidden')).toEqual({ visibility: 'hidden' });
  const reduced = css.slice(css.indexOf('@media (prefers-reduced-motion: reduce)'));
  expect(rule('.panel-header-shimmer', reduced)).toEqual({ display: 'none' });
});

test('the console input shows a caret only while focused', () => {
  expect(rule('.console-input')['caret-color']).toBe('transparent');
  expect(rule('.console-input:focus')['caret-color']).toBe('var(--text-primary)');
});

test('folder tally chips and the row of them are styled apart', () => {
  expect(rule('.status-tally')).toEqual({ gap: '2px', 'font-variant-numeric': 'tabular-nums' });
  expect(rule('.status-tallies')).toMatchObject({ display: 'flex', overflow: 'hidden' });
});
