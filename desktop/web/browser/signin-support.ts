// Shared pieces of the sign-in scenarios: the seed, the page against the dispatcher and the test
// server, signing in through the form, and the test's own calls to the server.
import { mkdtempSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { TestServer } from './rig';

export const DAY_MS = 86_400_000;
export const HOSTILE = '<img src=x onerror=alert(1)>';

export function seed(extra: Record<string, unknown> = {}, now = Date.now()) {
  return {
    users: [
      { handle: 'admin', password: 'admin-pw', role: 'admin' },
      { handle: 'dev', password: 'dev-pw', role: 'member' },
      { handle: 'sam', password: 'sam-pw', role: 'member' },
    ],
    projects: [
      {
        name: 'Demo',
        members: ['admin', 'dev', 'sam'],
        sizeBytes: 1536,
        lastCommitAt: new Date(now - 2 * DAY_MS).toISOString(),
      },
      { name: HOSTILE, members: ['dev'] },
      { name: 'Gamma', members: [], inviteCodes: [{ code: 'CODE1' }, { code: 'OLD', active: false }] },
    ],
    ...extra,
  };
}

export const tempDir = (name: string) => mkdtempSync(join(tmpdir(), `tessary-signin-${name}-`));

export const PROMPT = 'Which project would you like to work on today?';

// Fills the log-in form and submits it; the handle is typed as a user would.
export async function submitLogin(page: Page, host: string, handle: string, password: string) {
  const ip = page.getByPlaceholder('IP address (host:port)');
  await ip.fill(host);
  const user = page.getByPlaceholder('@username');
  await user.fill('');
  await user.pressSequentially(handle);
  await page.locator('.login-form input[type=password]').fill(password);
  await page.getByRole('button', { name: 'Log in', exact: true }).click();
}

// Signs in through the form, trusting the server when it asks, and waits for the project list.
export async function signIn(page: Page, host: string, handle: string, password: string) {
  await submitLogin(page, host, handle, password);
  const trust = page.getByRole('button', { name: 'Trust and connect' });
  const projects = page.getByText(PROMPT);
  await trust.or(projects).first().waitFor();
  if (await trust.isVisible()) await trust.click();
  const error = page.locator('.connection-error');
  await projects.or(error).first().waitFor();
  if (await error.isVisible()) throw new Error(`sign-in failed: ${await error.textContent()}`);
}

export function localStorageText(page: Page): Promise<Record<string, string>> {
  return page.evaluate(() => {
    const out: Record<string, string> = {};
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i)!;
      out[key] = localStorage.getItem(key) ?? '';
    }
    return out;
  });
}

// The requests of the server's log as "METHOD /target" lines.
export async function requestLines(server: TestServer): Promise<string[]> {
  return (await server.requests()).map((r) => `${r.method} ${r.target}`);
}

// One call of the test itself to the server, trusting the test CA written by --ca-out.
export function call(
  server: TestServer,
  caFile: string,
  method: string,
  path: string,
  options: { token?: string; project?: string; body?: unknown } = {},
): Promise<{ status: number; body: Record<string, unknown> }> {
  const url = new URL(server.url + path);
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.project) headers['X-Project'] = options.project;
  return new Promise((resolve, reject) => {
    const req = request(
      { host: url.hostname, port: url.port, path: url.pathname + url.search, method, headers, ca: readFileSync(caFile) },
      (res) => {
        let text = '';
        res.on('data', (chunk: Buffer) => (text += chunk.toString('utf8')));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text ? JSON.parse(text) : {} }));
      },
    );
    req.on('error', reject);
    req.end(options.body === undefined ? undefined : JSON.stringify(options.body));
  });
}
