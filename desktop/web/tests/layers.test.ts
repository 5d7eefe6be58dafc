// The page's foundation stands alone: src/shell/ (bridge, storage, server client, stores, dialog
// kit, layout) imports nothing from the views in src/repo/ and src/org/ nor from the composition
// root in src/app/, which assembles them all.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { expect, test } from 'vitest';

const SRC = join(import.meta.dirname, '..', 'src');
const ABOVE_SHELL = ['repo', 'org', 'app'];

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : /\.(tsx?|jsx?|mjs)$/.test(name) ? [path] : [];
  });
}

// Every module a file names: static and dynamic imports, re-exports and mocked modules.
function specifiers(text: string): string[] {
  const found = text.matchAll(/(?:\bfrom|\bimport|\bimport\(|\bvi\.mock\(|\bvi\.importActual\()\s*['"]([^'"]+)['"]/g);
  return [...found].map((m) => m[1]!);
}

test('no module under src/shell/ imports from src/repo/, src/org/ or src/app/', () => {
  const shell = files(join(SRC, 'shell'));
  expect(shell.length).toBeGreaterThan(10);
  const offenders = shell.flatMap((path) =>
    specifiers(readFileSync(path, 'utf8'))
      .filter((spec) => spec.startsWith('.'))
      .filter((spec) => ABOVE_SHELL.includes(relative(SRC, resolve(dirname(path), spec)).split('/')[0]!))
      .map((spec) => `${relative(SRC, path)} imports ${spec}`),
  );
  expect(offenders).toEqual([]);
});
