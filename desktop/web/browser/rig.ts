// The browser rig: a loopback server for the built page and the fixture page, Debian's Chromium
// through playwright-core (never a downloaded browser), and the desktop bridge installed into the
// page with its invokes answered by the JSON-lines stdio dispatcher. Dialog, opener and window
// operations are faked and recorded. Any console error or policy violation fails the scenario.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, normalize, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';

const WEB = join(import.meta.dirname, '..');
export const BRIDGE_SOURCE = readFileSync(join(WEB, '..', 'src', 'shell', 'bridge.js'), 'utf8');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

// Serves `root/page` at "/" and `root/fixture` at "/fixture/"; anything else is 404.
export async function serveBuilt(root: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path === '/favicon.ico') {
      // The browser asks for it on its own; the page has none.
      res.writeHead(204).end();
      return;
    }
    if (path === '/blank') {
      // An empty page of the same origin, to prepare local storage before a page starts.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!doctype html><title>blank</title>');
      return;
    }
    const [base, rest] = path.startsWith('/fixture/') ? ['fixture', path.slice('/fixture'.length)] : ['page', path];
    const file = normalize(join(root, base, rest === '/' ? '/index.html' : rest));
    if (!file.startsWith(join(root, base) + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-gpu', '--no-first-run'],
  });
}

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

// The stdio dispatcher with its own configuration and data folders; `extraEnv` adds entries such
// as TESSARY_TEST_CA_FILE (the test CA as the only trusted root).
export class Dispatcher {
  readonly home: string;
  private child: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, (answer: Answer) => void>();
  private channels = new Map<number, (message: unknown) => void>();

  // `user` runs it as another user (the superuser's tests drop privileges so permissions bind).
  constructor(binary: string, extraEnv: Record<string, string> = {}, user?: { uid: number; gid: number }) {
    this.home = mkdtempSync(join(tmpdir(), 'tessary-rig-home-'));
    if (user) {
      chownSync(this.home, user.uid, user.gid);
      // The build folder may be closed to that user (a checkout under a private home): run a copy
      // from a folder it can reach.
      chmodSync(this.home, 0o755);
      const copy = join(this.home, basename(binary));
      copyFileSync(binary, copy);
      chmodSync(copy, 0o755);
      binary = copy;
    }
    this.child = spawn(binary, [], {
      ...(user ?? {}),
      env: {
        ...extraEnv,
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: this.home,
        TESSARY_CONFIG_DIR: join(this.home, 'config'),
        XDG_DATA_HOME: join(this.home, 'data'),
        XDG_CACHE_HOME: join(this.home, 'cache'),
        XDG_CONFIG_HOME: join(this.home, 'xdg-config'),
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  get configDir(): string {
    return join(this.home, 'config');
  }

  private onLine(line: string) {
    const message = JSON.parse(line) as { id?: number; ok?: boolean; value?: unknown; error?: string; channel?: number; message?: unknown };
    if (typeof message.channel === 'number') {
      this.channels.get(message.channel)?.(message.message);
      return;
    }
    const done = this.waiting.get(message.id!);
    this.waiting.delete(message.id!);
    done?.(message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error ?? '' });
  }

  // One call; channel arguments ({"channel": id}) get their messages through `onChannel`.
  call(cmd: string, args: Record<string, unknown> = {}, onChannel?: (id: number, message: unknown) => void): Promise<Answer> {
    for (const value of Object.values(args)) {
      const id = (value as { channel?: unknown } | null)?.channel;
      if (typeof id === 'number' && onChannel) this.channels.set(id, (message) => onChannel(id, message));
    }
    const id = this.next++;
    if (this.child.stdin.writableEnded) return Promise.resolve({ ok: false, error: 'dispatcher closed' });
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  async value(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const answer = await this.call(cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  }

  async close(): Promise<void> {
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await ended;
    rmSync(this.home, { recursive: true, force: true });
  }
}

export interface ShellCall {
  op: string;
  args: Record<string, unknown>;
}

// One scenario's browser context: a fresh profile, the error watch and, when asked, the bridge.
export class RigPage {
  readonly errors: string[] = [];
  readonly invokes: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly shellCalls: ShellCall[] = [];
  folderAnswer: string | null = null;
  private delivery: Promise<unknown> = Promise.resolve();
  // Commands sent by the page whose answer it has not been given yet.
  private outstanding = 0;
  private doc = '';

  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(browser: Browser, options: { dispatcher?: Dispatcher | null; desktop?: boolean } = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // Every wait for the page gets a minute: the runner may be a loaded two-core machine.
    context.setDefaultTimeout(60_000);
    const page = await context.newPage();
    const rig = new RigPage(context, page);
    page.on('console', (message) => {
      if (message.type() === 'error') rig.errors.push(message.text());
    });
    page.on('pageerror', (error) => rig.errors.push(String(error)));
    if (options.desktop || options.dispatcher) await rig.installBridge(options.dispatcher ?? null);
    return rig;
  }

  private async installBridge(dispatcher: Dispatcher | null) {
    await this.page.exposeFunction('__tessaryRigSend', (text: string) => this.onSend(dispatcher, text));
    await this.page.addInitScript({
      content: `window.__TESSARY_TEST_TRANSPORT__ = { send: (text) => { window.__tessaryRigSend(text); } };\n${BRIDGE_SOURCE}`,
    });
  }

  // Answers reach the page in the order they were produced, so progress precedes its answer.
  private deliver(doc: string, kind: string, id: number, payload: unknown): Promise<unknown> {
    const text = JSON.stringify(payload);
    this.delivery = this.delivery
      .then(() =>
        this.page.evaluate(
          ([d, k, i, p]) => (globalThis as unknown as { __tessaryDeliver: (...a: unknown[]) => void }).__tessaryDeliver(d, k, i, p),
          [doc, kind, id, text] as const,
        ),
      )
      .catch(() => {});
    return this.delivery;
  }

  private onSend(dispatcher: Dispatcher | null, text: string) {
    const message = JSON.parse(text) as { doc: string; id: number; kind: string; cmd?: string; op?: string; args: Record<string, unknown> };
    this.doc = message.doc;
    if (message.kind === 'shell') {
      const op = message.op ?? '';
      this.shellCalls.push({ op, args: message.args });
      const value = op === 'dialog.openFolder' ? this.folderAnswer : op === 'window.isMaximized' ? false : null;
      void this.deliver(message.doc, 'resolve', message.id, value);
      return;
    }
    const cmd = message.cmd ?? '';
    this.invokes.push({ cmd, args: message.args });
    this.outstanding += 1;
    const answered = () => {
      this.outstanding -= 1;
    };
    if (!dispatcher) {
      void this.deliver(message.doc, 'reject', message.id, `command ${cmd} not found`).then(answered);
      return;
    }
    void dispatcher
      .call(cmd, message.args, (channel, payload) => void this.deliver(message.doc, 'channel', channel, payload))
      .then((answer) =>
        answer.ok
          ? this.deliver(message.doc, 'resolve', message.id, answer.value)
          : this.deliver(message.doc, 'reject', message.id, answer.error),
      )
      .then(answered);
  }

  // How many of the page's commands still wait for their answer.
  pending(): number {
    return this.outstanding;
  }

  // Sends the page a shell event (as the web view's drag-and-drop events arrive).
  emitEvent(event: string, payload: unknown): Promise<void> {
    return this.deliver(this.doc, 'event', 0, { event, payload }).then(() => {});
  }

  invoked(cmd: string) {
    return this.invokes.filter((i) => i.cmd === cmd).map((i) => i.args);
  }

  async close(): Promise<void> {
    await this.context.close();
  }
}

// One browser and one site for a test file; each scenario opens its own RigPage through `open`,
// and fails when its page logged an error.
export function useRig() {
  const state: {
    browser: Browser | null;
    site: Awaited<ReturnType<typeof serveBuilt>> | null;
    page: RigPage | null;
    more: RigPage[];
  } = {
    browser: null,
    site: null,
    page: null,
    more: [],
  };
  beforeAll(async () => {
    state.site = await serveBuilt(inject('builtDir'));
    state.browser = await launchChromium();
  });
  afterAll(async () => {
    await state.browser?.close();
    await state.site?.close();
  });
  afterEach(async () => {
    const pages = [state.page, ...state.more.splice(0)].filter((p): p is RigPage => p !== null);
    state.page = null;
    const errors = pages.flatMap((p) => p.errors);
    for (const p of pages) await p.close();
    expect(errors).toEqual([]);
  });
  return {
    get url() {
      return state.site!.url;
    },
    async open(options: { dispatcher?: Dispatcher | null; desktop?: boolean } = {}) {
      state.page = await RigPage.open(state.browser!, options);
      return state.page;
    },
    // A further context in the same scenario (a second user), closed and checked like the first.
    async openAnother(options: { dispatcher?: Dispatcher | null; desktop?: boolean } = {}) {
      const page = await RigPage.open(state.browser!, options);
      state.more.push(page);
      return page;
    },
  };
}

// Installs the page clock at `time` with its natural flow stopped, before the page loads: a timer
// then fires only when the scenario moves the clock (runFor, fastForward) and never between two of
// its steps, however slow the machine. The clock starts a few seconds after `time`.
export async function installPausedClock(page: Page, time: number | Date = Date.now()): Promise<void> {
  const start = typeof time === 'number' ? time : time.getTime();
  const before = Date.now();
  await page.clock.install({ time: start });
  // The clock has run since it was installed; stop it ahead of wherever it is by now.
  await page.clock.pauseAt(start + (Date.now() - before) + 5_000);
}

// Waits until the fixture page has started and mounted its stores.
export async function fixtureReady(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const fixture = (globalThis as { __fixture?: { settings?: () => unknown } }).__fixture;
    return !!fixture?.settings?.();
  });
}

export interface ServerRequest {
  method: string;
  target: string;
  headers: Record<string, string>;
}

// The test server program over TLS, serving the stateful /api/ interface from a seed.
export class TestServer {
  private lines: string[] = [];
  private waiters: (() => void)[] = [];
  private constructor(
    private child: ChildProcessWithoutNullStreams,
    private dir: string,
    readonly url: string,
  ) {}

  // `args` are further program options (--port, --state, --ca-out).
  static async start(binary: string, seed: object, args: string[] = []): Promise<TestServer> {
    const dir = mkdtempSync(join(tmpdir(), 'tessary-rig-server-'));
    const seedFile = join(dir, 'seed.json');
    writeFileSync(seedFile, JSON.stringify(seed));
    const child = spawn(binary, ['--seed', seedFile, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    child.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));
    const lines = createInterface({ input: child.stdout });
    const url = await new Promise<string>((resolve, reject) => {
      lines.once('line', (line) => {
        const match = /^listening on (\S+)$/.exec(line);
        if (match) resolve(match[1]!);
        else reject(new Error(`test server: ${line}`));
      });
      child.once('exit', (code) => reject(new Error(`test server exited with ${code}`)));
    });
    const server = new TestServer(child, dir, url);
    lines.on('line', (line) => {
      server.lines.push(line);
      server.waiters.shift()?.();
    });
    return server;
  }

  get host(): string {
    return this.url.replace(/^https?:\/\//, '');
  }

  // Every request the server received so far.
  async requests(): Promise<ServerRequest[]> {
    return (await this.control('requests')).map((line) => JSON.parse(line) as ServerRequest);
  }

  // The same, under the name the repository scenarios use.
  command(line: string): Promise<string[]> {
    return this.control(line);
  }

  // One line on the server's standard input ("hold POST /api/session/resume", "expire-tokens", a
  // JSON control of the seeded repository, …); answers the lines printed before its "end".
  async control(line: string): Promise<string[]> {
    this.lines = [];
    this.child.stdin.write(`${line}\n`);
    while (this.lines.at(-1) !== 'end') await new Promise<void>((resolve) => this.waiters.push(resolve));
    return this.lines.slice(0, -1);
  }

  async close(): Promise<void> {
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await ended;
    rmSync(this.dir, { recursive: true, force: true });
  }
}
