// Rollback, force check-in and Pull Latest through the fixture's repository view, against the
// seeded test server and the real dispatcher.
import { chmodSync, existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { useRig } from './rig';
import { PROJECT, control, inRepo, openRepo, select as selectIn, settled, type RepoWorld } from './repoRig';

const select = (w: RepoWorld, paths: string[]) => selectIn(w.page.page, paths);

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

const rig = useRig();
let world: RepoWorld | null = null;

afterEach(async () => {
  await world?.close();
  world = null;
});

async function open() {
  world = await openRepo((options) => rig.open(options), rig.url, { server: SERVER!, dispatcher: DISPATCHER! });
  return world;
}

async function click(w: RepoWorld, action: string) {
  await w.page.page.locator(`[data-action="${action}"]`).click();
  await settled(w.page);
}

async function refresh(w: RepoWorld) {
  await inRepo(w.page.page, (r) => r.repo().actions.refresh!());
  await inRepo(w.page.page, (r) => r.reload());
  await settled(w.page);
}

const sent = (w: RepoWorld) => w.page.invoked('run_command_structured').map((args) => args.line as string);
const labels = (w: RepoWorld) => inRepo(w.page.page, (r) => r.labels());
const logged = (w: RepoWorld) => inRepo(w.page.page, (r) => r.lines());
const mode = (w: RepoWorld, path: string) => statSync(join(w.workspace, path)).mode & 0o777;
const dialogTitle = (w: RepoWorld) => w.page.page.locator('.tsy-confirm-title').allTextContents();
const dialogText = (w: RepoWorld) => w.page.page.locator('.tsy-confirm-text').allTextContents();
const rows = (w: RepoWorld) => w.page.page.locator('.revision-file-path').allTextContents();
const notes = (w: RepoWorld) => w.page.page.locator('.tsy-filelist-note').allTextContents();
const press = (w: RepoWorld, name: string) => w.page.page.getByRole('button', { name, exact: true }).click();
const read = (w: RepoWorld, path: string) => readFileSync(join(w.workspace, path), 'utf8');

async function rollback(w: RepoWorld, paths: string[], revision: number) {
  await inRepo(
    w.page.page,
    (r, [p, n]) => (r.repo() as unknown as { performRollback: (paths: string[], revision: number) => Promise<void> }).performRollback(p, n),
    [paths, revision] as const,
  );
  await settled(w.page);
}

async function requestCount(w: RepoWorld, route: string) {
  return (await w.server.requests()).filter((r) => `${r.method} ${r.target.split('?')[0]}` === route).length;
}

async function lastBody(w: RepoWorld, route: string): Promise<Record<string, unknown>> {
  const [line] = await w.server.command(JSON.stringify({ body: route }));
  return JSON.parse(JSON.parse(line!) as string) as Record<string, unknown>;
}

describe.skipIf(!DISPATCHER || !SERVER)('rollback, force check-in and pull', () => {
  test('Rollback to 2: one file, one that did not exist yet, three already there, one locked, one edited', async () => {
    const w = await open();
    expect(read(w, 'docs/a.txt')).toBe('alpha two\n');
    await rollback(w, ['docs/a.txt'], 2);
    expect(await dialogTitle(w)).toEqual(['Rollback complete']);
    expect(await dialogText(w)).toEqual(['Restored this file to revision 2. Your workspace copies were updated to match.']);
    expect(await notes(w)).toEqual(['rev 5']);
    expect(read(w, 'docs/a.txt')).toBe('alpha one\n');
    expect(mode(w, 'docs/a.txt')).toBe(0o444);
    expect((await logged(w)).at(-1)).toBe('out: rollback to revision 2: 1 rolled back');
    await press(w, 'Okay');
    await refresh(w);
    expect((await labels(w))['docs/a.txt']).toBeUndefined();

    // Before the file existed: deleted here, and no server-deletion warning afterwards.
    await rollback(w, ['docs/c.txt'], 2);
    expect(existsSync(join(w.workspace, 'docs/c.txt'))).toBe(false);
    await press(w, 'Okay');
    await refresh(w);
    expect(await dialogTitle(w)).toEqual([]);

    await rollback(w, ['docs/b.txt', 'docs/readme.md', 'src/main.c'], 2);
    expect((await logged(w)).at(-1)).toBe('out: rollback to revision 2: 0 rolled back, 3 already there');
    expect(await dialogText(w)).toEqual(['These files were already at revision 2 — nothing to change.']);
    expect(await notes(w)).toEqual(['Already at that revision', 'Already at that revision', 'Already at that revision']);
    await press(w, 'Okay');

    await control(w.server, { act: 'lock', project: PROJECT, path: 'src/util.c', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    await refresh(w);
    await rollback(w, ['lib/one.txt', 'src/util.c'], 2);
    expect(await dialogTitle(w)).toEqual(['Rollback partially complete']);
    expect(await dialogText(w)).toEqual(['1 file is now at revision 2; 1 could not be — see below.']);
    expect((await logged(w)).at(-1)).toBe('err: rollback to revision 2: 1 rolled back, 1 blocked');
    await press(w, 'Okay');

    // A file with local edits is never sent.
    const file = join(w.workspace, 'lib/two.txt');
    chmodSync(file, 0o644);
    writeFileSync(file, 'my two\n');
    await refresh(w);
    const before = await requestCount(w, 'POST /api/rollback');
    await rollback(w, ['lib/two.txt'], 2);
    expect(await requestCount(w, 'POST /api/rollback')).toBe(before);
    expect(await notes(w)).toEqual(['Has local changes — revert them first']);
    expect(read(w, 'lib/two.txt')).toBe('my two\n');
  });

  test('Force check-in: a member breaks no foreign lock; an administrator releases and unlocks', async () => {
    const w = await open();
    const page = w.page.page;
    await select(w, ['docs/a.txt']);
    await click(w, 'checkout');
    for (const path of ['docs/b.txt', 'art/icon.png']) {
      await control(w.server, { act: 'lock', project: PROJECT, path, user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    }
    await refresh(w);
    await select(w, ['']);
    await click(w, 'forceCheckin');
    expect(await dialogTitle(w)).toEqual(['Force check-in?']);
    expect(await dialogText(w)).toEqual([
      "This releases the lock on 3 file(s) without submitting (1 checked out by you, 2 held by other users (requires admin)). Unsubmitted changes stay on the holder's machine, and anyone can check the files out afterward.",
    ]);
    await press(w, 'I am sure');
    await settled(w.page);
    expect(await dialogTitle(w)).toEqual(['Force check-in partly failed']);
    const [partly] = await dialogText(w);
    expect(partly).toMatch(/^Your 1 lock\(s\) were released, but the 2 held by other users were not: .+/);
    const lines = await logged(w);
    expect(lines).toContain('out: force check-in: released 1 of your lock(s)');
    expect(lines.at(-1)).toMatch(/^err: force check-in failed: .+/);
    await press(w, 'Okay');

    // The administrator, with one own lock on this device and the teammate's two.
    const url = w.server.url;
    const signedIn = await inRepo(page, (r, address) => r.connection().login({ ip: address, username: '@admin', password: 'admin-pw', remember: false }), url);
    expect(signedIn.ok).toBe(true);
    await page.waitForFunction(() => {
      const r = (globalThis as unknown as { __repo: { connection: () => { account: { username: string } | null; projectReady: boolean } } }).__repo;
      return r.connection().account?.username === 'admin' && r.connection().projectReady;
    });
    await inRepo(page, (r, path) => r.connection().setWorkspacePath(path), w.workspace);
    const deviceId = await page.evaluate(() => (globalThis as unknown as { __fixture: { deviceId: string } }).__fixture.deviceId);
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/readme.md', user: 'admin', deviceId, deviceName: 'Desk' });
    await refresh(w);
    await select(w, ['']);
    await click(w, 'forceCheckin');
    expect(await dialogText(w)).toEqual([
      "This releases the lock on 3 file(s) without submitting (1 checked out by you, 2 held by other users (requires admin)). Unsubmitted changes stay on the holder's machine, and anyone can check the files out afterward.",
    ]);
    await press(w, 'I am sure');
    await settled(w.page);
    expect(await lastBody(w, 'POST /api/files/release')).toEqual({ paths: ['docs/readme.md'] });
    expect(((await lastBody(w, 'POST /api/files/unlock')).paths as string[]).sort()).toEqual(['art/icon.png', 'docs/b.txt']);
    expect((await logged(w)).slice(-2)).toEqual([
      'out: force check-in: released 1 of your lock(s)',
      'out: force check-in: released 2 lock(s) held by other users',
    ]);
    await expect.poll(() => inRepo(page, (r) => Object.keys((r.data() as unknown as { locks: object }).locks).length)).toBe(0);
  });

  test('Pull: nothing selected explains; the root pulls with progress; failed frames are listed', async () => {
    const w = await open();
    const page = w.page.page;
    const before = sent(w).length;
    await select(w, []);
    await click(w, 'pull');
    expect(await dialogTitle(w)).toEqual(['How pulling works']);
    expect(sent(w)).toHaveLength(before);
    await press(w, 'Okay');

    for (const path of ['fresh/one.txt', 'fresh/deep/two.txt']) {
      await control(w.server, { act: 'submit', project: PROJECT, path, user: 'bob', text: `${path}\n` });
    }
    await refresh(w);
    // Samples each frame: the transfer record and the labels of the arriving files.
    await page.evaluate(() => {
      const g = globalThis as unknown as {
        __seen: { kind: string | null; total: number; labels: string[] }[];
        __stop: boolean;
        __repo: { repo: () => { transfer: { kind: string; total: number } | null }; labels: () => Record<string, string> };
      };
      g.__seen = [];
      g.__stop = false;
      const tick = () => {
        const t = g.__repo.repo().transfer;
        const l = g.__repo.labels();
        g.__seen.push({ kind: t?.kind ?? null, total: t?.total ?? 0, labels: [l['fresh/one.txt'] ?? '', l['fresh/deep/two.txt'] ?? ''] });
        if (!g.__stop) requestAnimationFrame(tick);
      };
      tick();
    });
    await select(w, ['']);
    await click(w, 'pull');
    const pulsing = await inRepo(page, (r) => [...(r.repo() as unknown as { pulse: Set<string> }).pulse]);
    const seen = await page.evaluate(() => {
      const g = globalThis as unknown as { __seen: unknown[]; __stop: boolean };
      g.__stop = true;
      return g.__seen as { kind: string | null; total: number; labels: string[] }[];
    });
    expect(sent(w).at(-1)).toBe('pull');
    expect(seen.some((s) => s.kind === 'pull')).toBe(true);
    expect(seen.at(-1)!.kind).toBeNull();
    expect(seen.flatMap((s) => s.labels)).not.toContain('Not added');
    expect(read(w, 'fresh/deep/two.txt')).toBe('fresh/deep/two.txt\n');
    expect(mode(w, 'fresh/one.txt')).toBe(0o444);
    expect(mode(w, 'fresh/deep/two.txt')).toBe(0o444);
    expect(pulsing).toEqual(expect.arrayContaining(['fresh/one.txt', 'fresh/deep/two.txt', 'fresh/deep', 'fresh']));

    // Sixty files whose frames come back wrong.
    for (let i = 0; i < 60; i++) {
      const path = `many/f${String(i).padStart(2, '0')}.txt`;
      await control(w.server, { act: 'submit', project: PROJECT, path, user: 'bob', text: `${i}\n` });
      await control(w.server, { fault: 'wrongBytes', path });
    }
    await refresh(w);
    await click(w, 'pull');
    expect(await dialogTitle(w)).toEqual(['Pull incomplete']);
    expect(await dialogText(w)).toEqual(['60 files failed. The first 50 are shown below:']);
    expect(await rows(w)).toHaveLength(50);
  });
});
