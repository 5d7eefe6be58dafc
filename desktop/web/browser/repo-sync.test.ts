// The workspace sync state through the fixture's repository view, against the seeded test server
// and the real dispatcher: the warnings a teammate's changes raise, and how local deletions and
// the synced manifest are kept.
import { chmodSync, existsSync, mkdirSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { useRig } from './rig';
import { IMG_NAME, PROJECT, control, inRepo, openRepo, settled, signInRepo, type RepoWorld } from './repoRig';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const SERVER = process.env.TESSARY_TESTSERVER;

const rig = useRig();
let world: RepoWorld | null = null;

afterEach(async () => {
  await world?.close();
  world = null;
});

async function open(options: { pull?: boolean } = {}) {
  world = await openRepo((o) => rig.open(o), rig.url, { server: SERVER!, dispatcher: DISPATCHER! }, options);
  return world;
}

// Overwrites a workspace file as an editor would, past its read-only bit.
function edit(w: RepoWorld, path: string, text: string) {
  const file = join(w.workspace, path);
  chmodSync(file, 0o644);
  writeFileSync(file, text);
}

async function refresh(w: RepoWorld) {
  await inRepo(w.page.page, (r) => r.repo().actions.refresh!());
  await inRepo(w.page.page, (r) => r.reload());
  await settled(w.page);
}

const dialogTitle = (w: RepoWorld) => w.page.page.locator('.tsy-confirm-title').allTextContents();

async function stored(w: RepoWorld, kind: 'changelist' | 'synced') {
  const scope = await inRepo(w.page.page, (r) => {
    const c = r.connection() as unknown as { activeProjectId: string; account: { username: string }; workspacePath: string };
    return `${c.activeProjectId}::${c.account.username}::${c.workspacePath}`;
  });
  const text = (await w.dispatcher.value('load_client_state', { key: `${kind}::${scope}` })) as string | null;
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
}

describe.skipIf(!DISPATCHER || !SERVER)('workspace sync state', () => {
  test('Warnings: a teammate checkout, my other device, a submit over my edit, a server deletion; none with warnings off', async () => {
    const w = await open();
    const page = w.page.page;
    expect(existsSync(join(w.workspace, 'docs/a.txt'))).toBe(true);

    edit(w, 'docs/a.txt', 'my local edit\n');
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/a.txt', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    await refresh(w);
    await expect.poll(() => dialogTitle(w)).toEqual(['Your changes conflict with a checkout']);
    expect(await page.locator('.tsy-filelist-note').allTextContents()).toEqual(['Bob Example']);
    await page.getByRole('button', { name: 'Okay' }).click();
    await refresh(w);
    expect(await dialogTitle(w)).toEqual([]);

    // The member's own other device counts as a teammate.
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/a.txt', user: 'ann', deviceId: 'ann-studio', deviceName: 'Studio' });
    await refresh(w);
    await expect.poll(() => dialogTitle(w)).toEqual(['Your changes conflict with a checkout']);
    await page.getByRole('button', { name: 'Okay' }).click();

    // A teammate's submit over the edited file.
    await control(w.server, { act: 'submit', project: PROJECT, path: 'docs/a.txt', user: 'bob', text: 'bob was here\n' });
    await refresh(w);
    await expect.poll(() => dialogTitle(w)).toEqual(['Your changes are based on an old revision']);
    expect(await page.locator('.tsy-filelist-note').allTextContents()).toEqual(['revision 5']);
    await page.getByRole('button', { name: 'Okay' }).click();

    // A teammate deletes old/x.txt: offered once; Delete Local Copies removes it.
    await control(w.server, { act: 'delete', project: PROJECT, path: 'old/x.txt', user: 'bob' });
    await refresh(w);
    await expect.poll(() => dialogTitle(w)).toEqual(['Files deleted on the server']);
    expect(await page.locator('.revision-file-path').allTextContents()).toEqual(['old/x.txt']);
    await page.getByRole('button', { name: 'Delete Local Copies' }).click();
    await expect.poll(() => existsSync(join(w.workspace, 'old/x.txt'))).toBe(false);
    await expect.poll(() => inRepo(page, (r) => r.lines())).toContain('out: deleted local copies of server-removed files: old/x.txt');
    const answered = await page.evaluate(() => localStorage.getItem('tsy-answered-deletions-v1'));
    expect(Object.values(JSON.parse(answered!) as Record<string, string[]>)).toEqual([['old/x.txt']]);
    // After a reload the answered deletion is not offered again.
    await page.reload();
    await signInRepo(page, w.server, w.workspace);
    await settled(w.page);
    await refresh(w);
    expect(await dialogTitle(w)).toEqual([]);

    // Warnings off: a new checkout over another edited file records nothing.
    await page.evaluate(() => (globalThis as unknown as { __fixture: { settings: () => { setWarningsEnabled: (v: boolean) => void } } }).__fixture.settings().setWarningsEnabled(false));
    edit(w, 'docs/b.txt', 'edited too\n');
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/b.txt', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    await refresh(w);
    expect(await dialogTitle(w)).toEqual([]);
    const warned = await page.evaluate(() => localStorage.getItem('tsy-warned-checkouts-v1'));
    expect(JSON.stringify(JSON.parse(warned!))).not.toContain('docs/b.txt');
  });

  test('Sync: unreadable and emptied folders mark nothing; a console add and an outside deletion both stay; names show as text', async () => {
    const w = await open();
    const page = w.page.page;
    const before = await stored(w, 'synced');
    expect(Object.keys(before!)).toContain('art/big tree.png');

    // An unreadable subfolder: its files are unknown, not deleted. (The superuser reads every
    // folder, so there the folder cannot be made unreadable; the unit tables cover the rule.)
    if (process.getuid?.() !== 0) {
      chmodSync(join(w.workspace, 'art'), 0o000);
      try {
        await refresh(w);
        expect((await stored(w, 'changelist'))?.del ?? []).toEqual([]);
        expect(await stored(w, 'synced')).toEqual(before);
      } finally {
        chmodSync(join(w.workspace, 'art'), 0o755);
      }
    }

    // The whole folder emptied (a mount point gone): nothing marked, the manifest kept.
    const aside = `${w.workspace}-aside`;
    mkdirSync(aside);
    for (const name of readdirSync(w.workspace)) renameSync(join(w.workspace, name), join(aside, name));
    try {
      await refresh(w);
      expect((await inRepo(page, (r) => r.lines())).filter((l) => l.includes('deleted'))).toEqual([]);
      expect((await stored(w, 'changelist'))?.del ?? []).toEqual([]);
      expect(await stored(w, 'synced')).toEqual(before);
    } finally {
      for (const name of readdirSync(aside)) renameSync(join(aside, name), join(w.workspace, name));
      rmSync(aside, { recursive: true, force: true });
    }
    await refresh(w);

    // A console add through the dispatcher, then a file deleted outside the app: both marks kept.
    writeFileSync(join(w.workspace, 'notes.txt'), 'new notes\n');
    await refresh(w);
    const added = await inRepo(page, (r) => r.console('add //notes.txt'));
    expect(added.ok).toBe(true);
    await expect.poll(() => inRepo(page, (r) => r.labels()['notes.txt'])).toBe('Marked for add');
    const b = join(w.workspace, 'docs/b.txt');
    chmodSync(b, 0o644);
    rmSync(b);
    await refresh(w);
    await expect.poll(() => inRepo(page, (r) => r.lines())).toContain('out: detected files deleted outside the app, marked for delete: docs/b.txt');
    await expect.poll(() => stored(w, 'changelist')).toMatchObject({ add: ['notes.txt'], del: ['docs/b.txt'] });
    expect(Object.keys((await stored(w, 'synced'))!)).not.toContain('docs/b.txt');

    // Synced files stay read-only; a server file's odd name is plain text.
    expect(statSync(join(w.workspace, 'docs/a.txt')).mode & 0o777).toBe(0o444);
    expect(await page.locator('.repo-test-path').allTextContents()).toContain(IMG_NAME);
    expect(await page.locator('img[onerror]').count()).toBe(0);
  });
});
