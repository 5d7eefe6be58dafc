// The repository scenarios' shared ground: the seeded server (an administrator, a member with a
// second device, a teammate with a display name, about twenty files over four revisions), a
// workspace folder, and the fixture's repository view signed in as the member.
import { chmodSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { Dispatcher, fixtureReady, TestServer, type RigPage } from './rig';

export const PROJECT = 'Alpha';
export const IMG_NAME = '<img src=x onerror=alert(1)>.txt';

export const REPO_SEED = {
  users: [
    { handle: 'admin', password: 'admin-pw', role: 'admin', displayName: 'Ada Admin' },
    { handle: 'ann', password: 'ann-pw', role: 'member', displayName: 'Ann', devices: [{ deviceId: 'ann-studio', name: 'Studio' }] },
    { handle: 'bob', password: 'bob-pw', role: 'member', displayName: 'Bob Example' },
  ],
  projects: [
    {
      name: PROJECT,
      members: ['ann', 'bob'],
      ignore: '*.tmp\n',
      refuseNames: [{ contains: '~', rule: 'the server keeps no names with a tilde' }],
      revisions: [
        {
          files: {
            'docs/a.txt': 'alpha one\n',
            'docs/b.txt': 'bravo\n',
            'docs/readme.md': '# Docs\n',
            'art/big tree.png': 'PNG tree v1\n',
            'art/icon.png': 'PNG icon\n',
            'old/x.txt': 'x marks\n',
            'old/y.txt': 'y not\n',
            'src/main.c': 'int main(void) { return 0; }\n',
            'src/util.c': '/* util */\n',
            'src/util.h': '/* util.h */\n',
          },
        },
        {
          files: {
            "it's.txt": 'quoted\n',
            [IMG_NAME]: 'not markup\n',
            'notes/todo.md': '- todo\n',
            'notes/ideas.md': '- ideas\n',
            'src/extra.c': '/* extra */\n',
          },
        },
        { files: { 'docs/a.txt': 'alpha two\n', 'art/sky.png': 'PNG sky\n', 'lib/one.txt': '1\n', 'lib/two.txt': '2\n' } },
        { files: { 'docs/c.txt': 'charlie\n', 'lib/three.txt': '3\n', 'data/table.csv': 'a,b\n' }, delete: ['old/y.txt'] },
      ],
    },
  ],
};

export interface RepoWorld {
  server: TestServer;
  dispatcher: Dispatcher;
  page: RigPage;
  workspace: string;
  close(): Promise<void>;
}

type RepoApi = {
  connection: () => Record<string, unknown> & {
    login: (form: object) => Promise<{ ok: boolean; error?: string }>;
    setWorkspacePath: (path: string) => void;
    loggedIn: boolean;
    projectReady: boolean;
  };
  data: () => { depotTree: unknown; refreshDepotTree: () => Promise<unknown>; refreshLocks: () => Promise<unknown> };
  repo: () => Record<string, unknown> & { busy: boolean; actions: Record<string, () => Promise<void>> };
  select: (paths: string[]) => void;
  reload: () => Promise<void>;
  listed: () => boolean;
  labels: () => Record<string, string>;
  lines: () => string[];
  console: (line: string) => Promise<{ ok: boolean; output: string }>;
};

// Runs `body` in the page with the repository view's api.
export function inRepo<T, A = undefined>(page: Page, body: (repo: RepoApi, arg: A) => T | Promise<T>, arg?: A): Promise<T> {
  return page.evaluate(
    ([source, a]) => {
      const repo = (globalThis as unknown as { __repo: RepoApi }).__repo;
      return (0, eval)(`(${source})`)(repo, a) as Promise<T>;
    },
    [body.toString(), arg] as const,
  );
}

// Selects by path ("" is the root) and waits until the view has the selection: the first render
// after the selection changed carries it, and the hook's record is new then.
export async function select(page: Page, paths: string[]): Promise<void> {
  await inRepo(
    page,
    (r, p) => {
      (globalThis as unknown as { __before: unknown }).__before = r.repo();
      r.select(p);
    },
    paths,
  );
  await page.waitForFunction(() => {
    const g = globalThis as unknown as { __before: unknown; __repo: { repo: () => unknown } };
    return g.__repo.repo() !== g.__before;
  });
}

// The server's answer to one control line; fails the scenario unless it is "ok".
export async function control(server: TestServer, line: object): Promise<void> {
  const answer = await server.command(JSON.stringify(line));
  if (answer[0] !== 'ok') throw new Error(`control ${JSON.stringify(line)}: ${answer.join(' ')}`);
}

// Waits until no action runs and the statuses have settled: every native command the page sent
// (a status computation among them) has its answer, and a moment later the page has sent no new
// one, as it would when an answer made it compute the statuses again.
export async function settled(rig: RigPage): Promise<void> {
  await rig.page.waitForFunction(() => {
    const repo = (globalThis as unknown as { __repo?: RepoApi }).__repo;
    return !!repo && repo.listed() && !repo.repo().busy;
  });
  for (;;) {
    await expect.poll(() => rig.pending()).toBe(0);
    const sent = rig.invokes.length;
    await rig.page.waitForTimeout(150);
    if (rig.invokes.length === sent && rig.pending() === 0) return;
  }
}

// Signs the fixture's repository view in as the member, trusting the server's certificate, and
// sets the workspace folder; resolves once the folder is listed and the depot tree is in.
export async function signInRepo(page: Page, server: TestServer, workspace: string): Promise<void> {
  await fixtureReady(page);
  await page.waitForFunction(() => !!(globalThis as { __repo?: unknown }).__repo);
  const login = await page.evaluate(async (url) => {
    const f = (globalThis as unknown as {
      __fixture: { bridge: { fetchServerCertificate: (h: string) => Promise<{ fingerprint: string }> }; pins: { setPin: (u: string, fp: string) => void } };
    }).__fixture;
    const cert = await f.bridge.fetchServerCertificate(url.replace(/^https:\/\//, ''));
    f.pins.setPin(url, cert.fingerprint);
    const repo = (globalThis as unknown as { __repo: RepoApi }).__repo;
    return repo.connection().login({ ip: url, username: '@ann', password: 'ann-pw', remember: false });
  }, server.url);
  if (!login.ok) throw new Error(`sign-in: ${login.error}`);
  await page.waitForFunction(() => (globalThis as unknown as { __repo: RepoApi }).__repo.connection().projectReady);
  await inRepo(page, (r, path) => r.connection().setWorkspacePath(path), workspace);
  await page.waitForFunction(() => {
    const r = (globalThis as unknown as { __repo: RepoApi }).__repo;
    return r.listed() && r.data().depotTree !== null;
  });
}

// The seeded server, the dispatcher, the fixture's repository view signed in as the member with
// the workspace folder set, and the whole project pulled.
export async function openRepo(
  open: (options: { dispatcher: Dispatcher }) => Promise<RigPage>,
  siteUrl: string,
  binaries: { server: string; dispatcher: string },
  options: { pull?: boolean } = {},
): Promise<RepoWorld> {
  const server = await TestServer.start(binaries.server, REPO_SEED);
  const dispatcher = new Dispatcher(binaries.dispatcher);
  const page = await open({ dispatcher });
  const workspace = mkdtempSync(join(tmpdir(), 'tessary-rig-ws-'));
  await page.page.goto(`${siteUrl}/fixture/?scene=repo`);
  await signInRepo(page.page, server, workspace);
  if (options.pull !== false) {
    await select(page.page, ['']);
    await inRepo(page.page, (r) => r.repo().actions.pull!());
  }
  await settled(page);
  return {
    server,
    dispatcher,
    page,
    workspace,
    async close() {
      await dispatcher.close();
      await server.close();
      chmodRecursive(workspace);
      rmSync(workspace, { recursive: true, force: true });
    },
  };
}

function chmodRecursive(dir: string) {
  try {
    chmodSync(dir, 0o755);
  } catch {
    // Gone already.
  }
}
