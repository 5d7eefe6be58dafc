// Server and user text is rendered only as React text: no source file of the page may write raw
// HTML.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, test } from 'vitest';

const SRC = join(import.meta.dirname, '..', 'src');

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : /\.(tsx?|jsx?|mjs)$/.test(name) ? [path] : [];
  });
}

test('no source file writes raw HTML', () => {
  const sources = files(SRC);
  expect(sources.length).toBeGreaterThan(10);
  const offenders = sources
    .filter((path) => /dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML/.test(readFileSync(path, 'utf8')))
    .map((path) => relative(SRC, path));
  expect(offenders).toEqual([]);
});
