// The icon files are our own generator's output, committed as written.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ICON_NAMES, ROW_ICON_NAMES, iconClass, iconPath } from '../src/shell/icons';

const ASSETS = join(import.meta.dirname, '..', 'public', 'assets');
const names = readdirSync(ASSETS).filter((f) => f.endsWith('.svg'));
const read = (name: string) => readFileSync(join(ASSETS, name), 'utf8');

test('53 icon files hold 51 pictures; the two copies repeat their originals byte for byte', () => {
  expect(names.sort()).toEqual(ICON_NAMES.map((n) => `${n}.svg`).sort());
  expect(names).toHaveLength(53);
  const distinct = new Set(names.map((n) => createHash('sha256').update(read(n)).digest('hex')));
  expect(distinct.size).toBe(51);
  expect(read('circle_edit.svg')).toBe(read('circle_wrench.svg'));
  expect(read('placeholder.svg')).toBe(read('maximize.svg'));
});

test('every icon is one 24 x 24 light-grey path and nothing else', () => {
  const shape =
    /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="24" height="24" viewBox="0 -960 960 960"><path fill="#e3e3e3" d="[-0-9. MLAZ]+"\/><\/svg>\n$/;
  for (const name of names) expect(read(name), name).toMatch(shape);
});

test('each icon rows draw as a background has its rule, naming the file iconPath names', () => {
  const css = readFileSync(join(import.meta.dirname, '..', 'src', 'styles', 'base.css'), 'utf8');
  for (const name of ROW_ICON_NAMES) {
    expect(css, name).toContain(`.${iconClass(name).split(' ')[1]} {\n  background-image: url("/${iconPath(name)}");\n}`);
  }
});
