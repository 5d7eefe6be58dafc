import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installBridge, type NativeBridge } from '../../shell/bridge';
import { ConnectionContext, type ConnectionValue } from '../../shell/connection';
import { ConsoleProvider } from '../../shell/consoleLog';
import type { ConsoleCtx, ConsoleResult } from '../../shell/records';
import { ServerDataContext, type ServerDataValue } from '../../shell/serverData';
import { fakeConnection } from '../../testing/fakeConnection';
import { flush } from '../../testing/fakeShell';
import { syncSignal } from '../sync/syncSignal';
import { registerWorkspaceReader } from '../sync/workspaceReaders';
import { ConsolePanel } from './ConsolePanel';
import { runConsoleLine } from './runConsoleLine';

type Runner = (line: string, ctx: ConsoleCtx) => Promise<ConsoleResult>;

function installRunner(run: Runner) {
  installBridge({ runConsoleCommand: run } as unknown as NativeBridge);
}

const api = { baseUrl: 'https://srv:8443', token: 'tok' };

function mount() {
  const connection = fakeConnection({
    api: api as unknown as ConnectionValue['api'],
    orgName: 'Acme',
    projectName: 'Demo',
    activeProjectId: 'p1',
    workspacePath: '/w/demo',
    account: { username: 'admin', deviceName: 'laptop' } as ConnectionValue['account'],
  });
  const data = { refreshUsers: vi.fn(), refreshDepotTree: vi.fn(), refreshLocks: vi.fn() } as unknown as ServerDataValue;
  render(
    <ConnectionContext.Provider value={connection}>
      <ServerDataContext.Provider value={data}>
        <ConsoleProvider>
          <ConsolePanel />
        </ConsoleProvider>
      </ServerDataContext.Provider>
    </ConnectionContext.Provider>,
  );
  return { connection, data, input: screen.getByLabelText('Console command') as HTMLInputElement };
}

const lines = () => [...document.querySelectorAll('.console-line')].map((l) => [l.className.replace('console-line ', ''), l.textContent]);

async function type(input: HTMLInputElement, text: string) {
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
  await act(flush);
}

afterEach(() => syncSignal.reset());

describe('ConsolePanel', () => {
  test('outside the desktop app every line fails with the fixed text', async () => {
    const { input } = mount();
    expect(screen.getByText('Connected to Acme / Demo as admin (laptop)')).toBeTruthy();
    expect(screen.getByText('Type "help" for a list of commands.')).toBeTruthy();
    await type(input, '  status  ');
    expect(lines()).toEqual([
      ['console-line--input', '> status'],
      ['console-line--error', 'The console requires the desktop app.'],
    ]);
  });

  test('runs lines with the page context; history, masks and empty outputs', async () => {
    const seen: { line: string; ctx: ConsoleCtx }[] = [];
    installRunner(async (line, ctx) => {
      seen.push({ line, ctx });
      if (line === 'status') return { ok: true, output: 'clean', changed: [] };
      if (line === 'whoami') return { ok: true, output: '', changed: [] };
      if (line === 'locks') return { ok: false, output: '', changed: [] };
      return { ok: true, output: 'user created', changed: ['users'] };
    });
    const { input, data } = mount();
    await type(input, 'status');
    await type(input, 'whoami');
    await type(input, 'locks');
    await type(input, 'adduser @dev2 "s3cret pw"');
    expect(seen[0]!.ctx).toEqual({
      server: 'https://srv:8443',
      token: 'tok',
      username: 'admin',
      deviceId: 'dev-1',
      deviceName: 'laptop',
      projectId: 'p1',
      projectName: 'Demo',
      workspacePath: '/w/demo',
    });
    expect(seen[3]!.line).toBe('adduser @dev2 "s3cret pw"');
    expect(data.refreshUsers).toHaveBeenCalledTimes(1);
    expect(lines()).toEqual([
      ['console-line--input', '> status'],
      ['console-line--out', 'clean'],
      ['console-line--input', '> whoami'],
      ['console-line--out', ''],
      ['console-line--input', '> locks'],
      ['console-line--error', 'No response.'],
      ['console-line--input', '> adduser @dev2 ••••••'],
      ['console-line--out', 'user created'],
    ]);
    expect(document.body.textContent).not.toContain('s3cret');

    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(input.value).toBe('adduser @dev2 ');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(input.value).toBe('status');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(input.value).toBe('whoami');
    for (let i = 0; i < 3; i++) fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(input.value).toBe('');
  });

  test('the input is disabled while a line runs, and an empty line sends nothing', async () => {
    let finish!: (result: ConsoleResult) => void;
    const run = vi.fn<Runner>(() => new Promise((resolve) => (finish = resolve)));
    installRunner(run);
    const { input } = mount();
    await type(input, '   ');
    expect(run).not.toHaveBeenCalled();
    await type(input, 'pull');
    expect(input.disabled).toBe(true);
    await act(async () => finish({ ok: true, output: 'done', changed: [] }));
    expect(input.disabled).toBe(false);
  });
});

describe('runConsoleLine as a structured action', () => {
  const inputs = { api, account: null, deviceId: 'd', activeProjectId: 'p', projectName: 'P', workspacePath: '/w' };

  test('a run counts while in flight; changed files re-read the workspace, then reload the records', async () => {
    const order: string[] = [];
    let answer!: (result: ConsoleResult) => void;
    installRunner(() => new Promise((resolve) => (answer = resolve)));
    const unregister = registerWorkspaceReader(async () => {
      order.push(`read (runs ${syncSignal.get().runs})`);
    });
    const before = syncSignal.get().reloadSeq;
    const refreshDepotTree = vi.fn(() => order.push('tree'));
    const done = runConsoleLine('revert //x', inputs, { refreshDepotTree });
    expect(syncSignal.get().runs).toBe(1);
    answer({ ok: true, output: 'reverted', changed: ['files', 'locks'] });
    await done;
    expect(order).toEqual(['tree', 'read (runs 1)']);
    expect(syncSignal.get()).toEqual({ runs: 0, reloadSeq: before + 1 });

    // A failure naming files reloads too; one without files reloads nothing.
    installRunner(async () => ({ ok: false, output: 'partly', changed: ['files'] }));
    await runConsoleLine('revert //y', inputs, { refreshDepotTree });
    expect(refreshDepotTree).toHaveBeenCalledTimes(1);
    expect(syncSignal.get()).toEqual({ runs: 0, reloadSeq: before + 2 });
    installRunner(async () => ({ ok: true, output: '', changed: ['locks'] }));
    await runConsoleLine('checkout //y', inputs, {});
    expect(syncSignal.get()).toEqual({ runs: 0, reloadSeq: before + 2 });
    expect(order).toHaveLength(3);
    unregister();
  });

  test('the workspace is read again only after the tree and the locks have been reloaded', async () => {
    const order: string[] = [];
    installRunner(async () => ({ ok: true, output: 'checked out', changed: ['files', 'locks'] }));
    const unregister = registerWorkspaceReader(async () => void order.push('read'));
    let locksArrive!: () => void;
    const refreshLocks = vi.fn(() => new Promise<void>((resolve) => (locksArrive = resolve)).then(() => void order.push('locks')));
    const refreshDepotTree = vi.fn(async () => void order.push('tree'));
    const done = runConsoleLine('checkout //x', inputs, { refreshDepotTree, refreshLocks });
    await flush();
    await flush();
    expect(order).toEqual(['tree']);
    locksArrive();
    await done;
    expect(order).toEqual(['tree', 'locks', 'read']);
    unregister();
  });
});
