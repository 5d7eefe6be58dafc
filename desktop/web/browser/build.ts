// Builds the page and the fixture page once per run into a temporary folder that the rig serves.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';

const WEB = join(import.meta.dirname, '..');

declare module 'vitest' {
  export interface ProvidedContext {
    builtDir: string;
  }
}

export default async function setup(project: TestProject) {
  const out = mkdtempSync(join(tmpdir(), 'tessary-web-rig-'));
  await build({
    configFile: join(WEB, 'vite.config.ts'),
    root: WEB,
    logLevel: 'warn',
    build: { outDir: join(out, 'page'), emptyOutDir: true },
  });
  await build({
    configFile: join(WEB, 'vite.config.ts'),
    root: join(WEB, 'browser', 'fixture'),
    publicDir: join(WEB, 'public'),
    logLevel: 'warn',
    build: { outDir: join(out, 'fixture'), emptyOutDir: true },
  });
  project.provide('builtDir', out);
  return () => rmSync(out, { recursive: true, force: true });
}
