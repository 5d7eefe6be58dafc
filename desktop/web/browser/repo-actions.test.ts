// The repository actions through the fixture's repository view, against the seeded test server
// and the real dispatcher: the command lines they send, what lands on disk and in the records, and
// the dialogs that report it.
import { chmodSync, existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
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

type Action = 'refresh' | 'pull' | 'checkout' | 'addNew' | 'delete' | 'revert' | 'forceCheckin';


async function click(w: RepoWorld, action: Action) {
  await w.page.page.locator(`[data-action="${action}"]`).click();
  await settled(w.page);
}

const enabled = (w: RepoWorld, action: Action) => w.page.page.locator(`[data-action="${action}"]`).isEnabled();

async function refresh(w: RepoWorld) {
  await inRepo(w.page.page, (r) => r.repo().actions.refresh!());
  await inRepo(w.page.page, (r) => r.reload());
  await settled(w.page);
}

// The lines sent to the executor, in order.
const sent = (w: RepoWorld) => w.page.invoked('run_command_structured').map((args) => args.line as string);
const labels = (w: RepoWorld) => inRepo(w.page.page, (r) => r.labels());
const logged = (w: RepoWorld) => inRepo(w.page.page, (r) => r.lines());
const mode = (w: RepoWorld, path: string) => statSync(join(w.workspace, path)).mode & 0o777;
const dialogTitle = (w: RepoWorld) => w.page.page.locator('.tsy-confirm-title').allTextContents();
const dialogText = (w: RepoWorld) => w.page.page.locator('.tsy-confirm-text').allTextContents();
const rows = (w: RepoWorld) => w.page.page.locator('.revision-file-path').allTextContents();
const notes = (w: RepoWorld) => w.page.page.locator('.tsy-filelist-note').allTextContents();
const press = (w: RepoWorld, name: string) => w.page.page.getByRole('button', { name, exact: true }).click();

// Overwrites a workspace file as an editor would, past its read-only bit.
function edit(w: RepoWorld, path: string, text: string) {
  const file = join(w.workspace, path);
  if (existsSync(file)) chmodSync(file, 0o644);
  writeFileSync(file, text);
}

function performSubmit(w: RepoWorld, description: string, which: 'all' | 'selection' = 'all') {
  return inRepo(
    w.page.page,
    (r, [text, whose]) => {
      const repo = r.repo() as unknown as {
        allSubmitItems: { items: unknown[]; folders: string[] };
        submitItems: { items: unknown[]; folders: string[] };
        performSubmit: (items: unknown[], folders: string[], description: string) => Promise<unknown>;
      };
      const chosen = whose === 'all' ? repo.allSubmitItems : repo.submitItems;
      return repo.performSubmit(chosen.items, chosen.folders, text);
    },
    [description, which] as const,
  );
}

const pending = (w: RepoWorld) =>
  inRepo(w.page.page, (r) => (r.repo() as unknown as { allSubmitItems: { items: { path: string }[] } }).allSubmitItems.items.map((i) => i.path));

// The body of the last request to a route, as the server received it.
async function lastBody(w: RepoWorld, route: string): Promise<Record<string, unknown>> {
  const [line] = await w.server.command(JSON.stringify({ body: route }));
  return JSON.parse(JSON.parse(line!) as string) as Record<string, unknown>;
}

// Records each change of the transfer store's kind until `stopTransfers` answers the list.
async function watchTransfers(w: RepoWorld) {
  await w.page.page.evaluate(() => {
    const g = globalThis as unknown as { __kinds: (string | null)[]; __stop: boolean; __repo: { repo: () => { transfer: { kind: string } | null } } };
    g.__kinds = [];
    g.__stop = false;
    const tick = () => {
      const kind = g.__repo.repo().transfer?.kind ?? null;
      if (g.__kinds.at(-1) !== kind) g.__kinds.push(kind);
      if (!g.__stop) requestAnimationFrame(tick);
    };
    tick();
  });
}
const stopTransfers = (w: RepoWorld) =>
  w.page.page.evaluate(() => {
    const g = globalThis as unknown as { __kinds: (string | null)[]; __stop: boolean };
    g.__stop = true;
    return g.__kinds;
  });

describe.skipIf(!DISPATCHER || !SERVER)('repository actions', () => {
  test('Checkout: own checkout and edit, a teammate’s lock, my other device, read-only upkeep', async () => {
    const w = await open();
    const page = w.page.page;
    await select(w, ['docs/a.txt']);
    await click(w, 'checkout');
    expect(sent(w)).toContain('checkout //docs/a.txt');
    await expect.poll(async () => (await labels(w))['docs/a.txt']).toBe('Checked out');
    await expect.poll(() => mode(w, 'docs/a.txt') & 0o200).toBe(0o200);

    writeFileSync(join(w.workspace, 'docs/a.txt'), 'my edit\n');
    await refresh(w);
    await expect.poll(async () => (await labels(w))['docs/a.txt']).toBe('Checked out, Modified');

    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/b.txt', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/readme.md', user: 'ann', deviceId: 'ann-studio', deviceName: 'Studio' });
    await refresh(w);
    await expect.poll(async () => (await labels(w))['docs/b.txt']).toBe('Checked out by Bob Example');
    expect((await labels(w))['docs/readme.md']).toBe('Checked out by you on Studio');
    await select(w, ['docs/b.txt']);
    expect(await enabled(w, 'checkout')).toBe(false);
    expect(await dialogTitle(w)).toEqual([]);

    // A synced file made writable outside the app goes back to read-only...
    chmodSync(join(w.workspace, 'docs/c.txt'), 0o644);
    await refresh(w);
    await expect.poll(() => mode(w, 'docs/c.txt')).toBe(0o444);
    // ...unless unchecked edits are allowed.
    await page.evaluate(() =>
      (globalThis as unknown as { __fixture: { settings: () => { setAllowUncheckedEdits: (v: boolean) => void } } }).__fixture
        .settings()
        .setAllowUncheckedEdits(true),
    );
    await refresh(w);
    await expect.poll(() => mode(w, 'docs/c.txt') & 0o200).toBe(0o200);
  });

  test('Submit: Add New, a submit with progress, descriptions and names that need quoting', async () => {
    const w = await open();
    writeFileSync(join(w.workspace, 'notes.txt'), 'new notes\n');
    await refresh(w);
    await select(w, ['notes.txt']);
    await click(w, 'addNew');
    expect(sent(w)).toContain('add //notes.txt');
    await expect.poll(async () => (await labels(w))['notes.txt']).toBe('Marked for add');

    edit(w, 'art/big tree.png', 'PNG tree v2\n');
    await refresh(w);
    await watchTransfers(w);
    expect(await performSubmit(w, 'fix')).toEqual({ ok: true, conflicts: [] });
    await settled(w.page);
    const kinds = await stopTransfers(w);
    expect(sent(w).at(-1)).toBe('submit //notes.txt "//art/big tree.png" -m fix');
    expect(kinds).toContain('upload');
    expect(kinds.at(-1)).toBeNull();
    expect(mode(w, 'notes.txt')).toBe(0o444);
    expect(mode(w, 'art/big tree.png')).toBe(0o444);
    await expect.poll(() => pending(w)).toEqual([]);
    await expect.poll(async () => (await labels(w))['notes.txt']).toBeUndefined();

    for (const [description, line] of [
      ['- fixed it', 'submit "//it\'s.txt" "--message=- fixed it"'],
      ['#42', 'submit "//it\'s.txt" -m "#42"'],
    ] as const) {
      edit(w, "it's.txt", `${description}\n`);
      await refresh(w);
      expect(await performSubmit(w, description)).toMatchObject({ ok: true });
      await settled(w.page);
      expect(sent(w).at(-1)).toBe(line);
      expect(await lastBody(w, 'POST /api/submit')).toMatchObject({ description });
    }
    expect(await dialogTitle(w)).toEqual([]);
  });

  test('Refusals: a missing description, a refused name, a lock landing first, a failed upload', async () => {
    const w = await open();
    await control(w.server, { requireDescriptions: true });
    edit(w, 'docs/a.txt', 'edited a\n');
    await refresh(w);
    // The refusal goes back to the Submit dialog with the server's reason; no other dialog opens.
    expect(await performSubmit(w, '')).toEqual({ ok: false, error: expect.stringContaining('a description is required') });
    expect(await dialogTitle(w)).toEqual([]);
    expect(await pending(w)).toEqual(['docs/a.txt']);
    await control(w.server, { requireDescriptions: false });

    // A name the server refuses, a file the teammate locks just before the POST and a clean edit:
    // only the naming problem is shown.
    writeFileSync(join(w.workspace, 'odd~name.txt'), 'tilde\n');
    edit(w, 'docs/b.txt', 'edited b\n');
    await refresh(w);
    await select(w, ['odd~name.txt']);
    await click(w, 'addNew');
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/b.txt', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC', before: 'POST /api/submit' });
    expect(await performSubmit(w, 'three changes')).toMatchObject({ ok: true });
    await settled(w.page);
    expect(await dialogTitle(w)).toEqual(['Naming Issues']);
    expect(await rows(w)).toEqual(['odd~name.txt']);
    expect(await notes(w)).toEqual(['the server keeps no names with a tilde']);
    expect(await w.page.page.locator('.tsy-filelist-head-note').textContent()).toBe('Naming rule');
    await press(w, 'Okay');
    expect((await pending(w)).sort()).toEqual(['docs/b.txt', 'odd~name.txt']);

    // Without a naming problem the conflict names the holder.
    edit(w, 'docs/readme.md', '# edited\n');
    edit(w, 'src/util.c', '/* util, edited */\n');
    await refresh(w);
    await select(w, ['docs/readme.md', 'src/util.c']);
    await control(w.server, { act: 'lock', project: PROJECT, path: 'docs/readme.md', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC', before: 'POST /api/submit' });
    expect(await performSubmit(w, 'readme', 'selection')).toMatchObject({ ok: true });
    await settled(w.page);
    expect(await dialogTitle(w)).toEqual(['Some files were not submitted']);
    expect(await rows(w)).toEqual(['docs/readme.md']);
    expect(await notes(w)).toEqual(['Bob Example']);
    await press(w, 'Okay');

    // A failed upload.
    edit(w, 'src/main.c', 'int main(void) { return 1; }\n');
    await refresh(w);
    await select(w, ['src/main.c']);
    await w.server.command(JSON.stringify({ uploadFault: 500 }));
    expect(await performSubmit(w, 'main', 'selection')).toEqual({ ok: false, blocked: true });
    expect(await dialogTitle(w)).toEqual(['Submit failed']);
    expect(await dialogText(w)).toEqual(['These files could not be uploaded to the server:']);
    expect(await rows(w)).toEqual(['src/main.c']);
    expect(await pending(w)).toContain('src/main.c');
  });

  test('Revert and delete: losing changes asks, a clean revert does not, locked folders, never-added files', async () => {
    const w = await open();
    const page = w.page.page;
    await select(w, ['docs/a.txt', 'docs/b.txt']);
    await click(w, 'checkout');
    await expect.poll(() => mode(w, 'docs/a.txt') & 0o200).toBe(0o200);
    writeFileSync(join(w.workspace, 'docs/a.txt'), 'lost work\n');
    await refresh(w);

    await select(w, ['docs/a.txt']);
    await click(w, 'revert');
    expect(await dialogTitle(w)).toEqual(['Are you sure?']);
    expect(await dialogText(w)).toEqual(['The following files have changes that would be lost:']);
    expect(await rows(w)).toEqual(['docs/a.txt']);
    expect(sent(w).at(-1)).toBe('checkout //docs/a.txt //docs/b.txt');
    await press(w, 'I am sure');
    await settled(w.page);
    expect(sent(w).at(-1)).toBe('revert //docs/a.txt -f');
    expect(readFileSync(join(w.workspace, 'docs/a.txt'), 'utf8')).toBe('alpha two\n');
    await expect.poll(() => mode(w, 'docs/a.txt')).toBe(0o444);
    await expect.poll(async () => (await labels(w))['docs/a.txt']).toBeUndefined();
    expect(await inRepo(page, (r) => Object.keys((r.data() as unknown as { locks: object }).locks))).toEqual(['docs/b.txt']);

    // Unchanged: no question, no -f.
    await select(w, ['docs/b.txt']);
    await click(w, 'revert');
    expect(await dialogTitle(w)).toEqual([]);
    expect(sent(w).at(-1)).toBe('revert //docs/b.txt');

    // A folder holding a teammate's lock: its other files, not the folder.
    await control(w.server, { act: 'lock', project: PROJECT, path: 'art/icon.png', user: 'bob', deviceId: 'bob-pc', deviceName: 'Bob PC' });
    await refresh(w);
    await select(w, ['art']);
    await click(w, 'delete');
    const line = sent(w).at(-1)!;
    expect(line.split(' ').slice(0, 1)).toEqual(['delete']);
    expect(line).toContain('"//art/big tree.png"');
    expect(line).toContain('//art/sky.png');
    expect(line).not.toMatch(/\/\/art( |$)/);
    expect(line).not.toContain('icon.png');

    // A never-added file: asked about, removed without a command line.
    writeFileSync(join(w.workspace, 'notes.txt'), 'scratch\n');
    await refresh(w);
    const before = sent(w).length;
    await select(w, ['notes.txt']);
    await click(w, 'delete');
    expect(await dialogText(w)).toEqual(['notes.txt has not been added to the server, so deleting cannot be undone with a revert.']);
    await press(w, 'I am sure');
    await settled(w.page);
    await expect.poll(() => existsSync(join(w.workspace, 'notes.txt'))).toBe(false);
    expect(sent(w)).toHaveLength(before);
    expect(await logged(w)).toContain('out: deleted (never added): notes.txt');

    // A synced file removed outside the app is marked for delete.
    const c = join(w.workspace, 'docs/c.txt');
    chmodSync(c, 0o644);
    rmSync(c);
    await refresh(w);
    await expect.poll(() => logged(w)).toContain('out: detected files deleted outside the app, marked for delete: docs/c.txt');

    // An edited file: asked about with its reason, and only a confirmed delete sends -f.
    edit(w, 'docs/b.txt', 'edited here\n');
    await refresh(w);
    await select(w, ['docs/b.txt']);
    const count = sent(w).length;
    await click(w, 'delete');
    expect(await dialogTitle(w)).toEqual(['Are you sure?']);
    expect(await rows(w)).toEqual(['docs/b.txt']);
    expect(await notes(w)).toEqual(['Local changes']);
    expect(sent(w)).toHaveLength(count);
    await press(w, 'I am sure');
    await settled(w.page);
    expect(sent(w).at(-1)).toBe('delete //docs/b.txt -f');
    await expect.poll(() => existsSync(join(w.workspace, 'docs/b.txt'))).toBe(false);
  });
});
