import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { ConnectionContext } from '../../shell/connection';
import { ConsoleProvider, useConsoleLog } from '../../shell/consoleLog';
import { ServerDataContext, type ServerDataValue } from '../../shell/serverData';
import { SettingsProvider } from '../../shell/settings';
import { fakeConnection } from '../../testing/fakeConnection';
import { installFakeClientState } from '../../testing/fakeClientState';
import { changelistKey, scopeKey, syncedKey, syncSignal } from '../sync';
import type { ScopeNode, SelectionRecord } from './types';
import { PULSE_MS, useRepoActions } from './useRepoActions';

type Node = { name: string; type: 'file'; hash: string; headRevision: number };
const file = (name: string, hash: string): Node => ({ name, type: 'file', hash, headRevision: 3 });

const api = { baseUrl: 'https://h:1', token: 't', authHeaders: () => ({}), fileContentUrl: (p: string) => p } as unknown as ServerApiClient;
const scope = scopeKey('p1', 'dev', '/ws');

// Statuses enough to tell the cases apart: local files the server lacks are not added, the rest
// modified when their hash differs.
function computeStatus({ inputs }: Record<string, unknown>) {
  const i = inputs as { depotTree: { children: Node[] }; localChildren: Node[] };
  const server = new Map(i.depotTree.children.map((n) => [n.name, n]));
  const statuses = i.localChildren
    .filter((n) => !server.has(n.name) || server.get(n.name)!.hash !== n.hash)
    .map((n) => ({ path: n.name, status: server.has(n.name) ? 'modified' : 'notAdded', detail: null }));
  const serverFiles = Object.fromEntries(i.depotTree.children.map((n) => [n.name, { hash: n.hash, sizeBytes: 1, headRevision: 3 }]));
  return { statuses, serverFiles, vanished: [] };
}

function serverData(over: Partial<ServerDataValue> = {}): ServerDataValue {
  return {
    users: [],
    depotTree: { children: [file('a.txt', 'ha'), file('b.txt', 'hb')], modifiedMs: 0 },
    headRevision: 3,
    depotError: null,
    locks: {},
    availability: {},
    meetings: [],
    ignoreText: '',
    usersLoaded: true,
    availabilityLoaded: true,
    refreshUsers: vi.fn(async () => {}),
    refreshDepotTree: vi.fn(async () => null),
    refreshLocks: vi.fn(async () => {}),
    refreshAvailability: vi.fn(async () => {}),
    refreshIgnore: vi.fn(async () => {}),
    setLocks: vi.fn(),
    getUser: (name: string) => ({ username: name, displayName: name, avatarUrl: null }),
    setMyAvailability: vi.fn(),
    saveMeeting: vi.fn(),
    removeMeeting: vi.fn(),
    fetchRevisionPage: vi.fn(),
    fetchFileHistories: vi.fn(),
    ...over,
  } as ServerDataValue;
}

const tree: ScopeNode[] = [
  { id: '/ws/', type: 'folder', isRoot: true, children: [{ id: '/ws/a.txt', type: 'file' }, { id: '/ws/b.txt', type: 'file' }, { id: '/ws/n.txt', type: 'file' }] },
];
const select = (...ids: string[]): SelectionRecord => ({ selectedIds: new Set(ids), tree, anchorId: null });

let lines: { type: string; text: string }[] = [];
function LogProbe() {
  lines = useConsoleLog().lines;
  return null;
}

async function mount(data: ServerDataValue, run: (line: string) => Promise<Record<string, unknown>>) {
  const fake = await installFakeClientState({
    compute_status: computeStatus,
    set_workspace_writable: () => ({ ok: true, failed: [] }),
    run_command_structured: async ({ line }) => ({ ok: true, code: 0, human: `ran ${line}`, data: null, changed: [], ...(await run(line as string)) }),
  });
  fake.records.set(changelistKey(scope), JSON.stringify({ formatVersion: 1, add: [], del: [], delFolders: [] }));
  fake.records.set(syncedKey(scope), JSON.stringify({ 'a.txt': 'ha', 'b.txt': 'hb' }));
  const connection = fakeConnection({
    api,
    loggedIn: true,
    deviceId: 'd1',
    activeProjectId: 'p1',
    projectName: 'Demo',
    account: { username: 'dev', displayName: 'Dev', avatarUrl: null, timezone: 'UTC', status: '', role: 'member', devices: [], deviceName: 'Desk' },
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <SettingsProvider>
      <ConsoleProvider>
        <ConnectionContext.Provider value={connection}>
          <ServerDataContext.Provider value={data}>
            <LogProbe />
            {children}
          </ServerDataContext.Provider>
        </ConnectionContext.Provider>
      </ConsoleProvider>
    </SettingsProvider>
  );
  const listing = { children: [file('a.txt', 'edited'), file('b.txt', 'hb'), file('n.txt', 'hn')] };
  const reloadWorkspace = vi.fn(async () => {});
  const hook = renderHook(
    ({ selection }: { selection: SelectionRecord }) =>
      useRepoActions({ selection, rootId: '/ws/', workspacePath: '/ws', localListing: listing, reloadWorkspace }),
    { wrapper, initialProps: { selection: select('/ws/') } },
  );
  await waitFor(() => expect(hook.result.current.statuses.size).toBe(2));
  return { hook, fake, reloadWorkspace };
}

afterEach(() => {
  syncSignal.reset();
  lines = [];
});

describe('useRepoActions', () => {
  it('derives the sets and flags of the selection from the statuses', async () => {
    const { hook } = await mount(serverData(), async () => ({}));
    const r = () => hook.result.current;
    expect(r().statuses.get('a.txt')?.label).toBe('Modified');
    expect(r().enabled).toMatchObject({ submit: true, checkout: true, addNew: true, delete: true, revert: true, forceCheckin: false });
    expect(r().submitItems.items).toEqual([{ path: 'a.txt', change: 'edited', needsCheckout: true }]);
    expect(r().nextRevision).toBe(4);
    expect(r().addMode).toBe('add');

    hook.rerender({ selection: select('/ws/n.txt') });
    expect(r().enabled).toMatchObject({ submit: false, checkout: false, addNew: true, revert: false });
    expect(r().submitItems.items).toEqual([]);
    expect(r().allSubmitItems.items).toHaveLength(1);
  });

  it('is busy while an action runs, a background refresh included, and shows the status info', async () => {
    let finish: () => void = () => {};
    const { hook } = await mount(serverData(), () => new Promise((resolve) => (finish = () => resolve({})))); 
    const r = () => hook.result.current;
    let checkout: Promise<void> = Promise.resolve();
    act(() => {
      checkout = r().actions.checkout();
    });
    await waitFor(() => expect(r().busyKind).toBe('action'));
    expect(Object.values(r().enabled).some(Boolean)).toBe(false);
    expect(r().enabledIdle.checkout).toBe(true);

    let refresh: Promise<void> = Promise.resolve();
    act(() => {
      refresh = r().actions.refresh();
    });
    await act(() => refresh);
    expect(r().busyKind).toBe('action'); // the refresh ended; the action still runs
    await act(async () => {
      finish();
      await checkout;
    });
    expect(r().busy).toBe(false);
    expect(lines.at(-1)).toEqual({ type: 'out', text: 'ran checkout //a.txt //b.txt' });

    act(() => r().showStatusInfo(r().statuses.get('a.txt')!));
    expect(r().dialog).toMatchObject({ type: 'info', title: 'File has changes', color: 'orange' });
  });

  it('submits through the executor and pulses what a pull brought', async () => {
    const { hook } = await mount(serverData(), async (line) =>
      line === 'pull' ? { data: { pulled: ['c.txt'] }, changed: ['files'] } : { data: { conflicts: [] }, changed: ['files', 'locks'] },
    );
    const r = () => hook.result.current;
    let answer: unknown;
    await act(async () => {
      answer = await r().performSubmit(r().submitItems.items, [], 'fix');
    });
    expect(answer).toEqual({ ok: true, conflicts: [] });
    expect(lines.at(-1)?.text).toBe('ran submit //a.txt -m fix');

    await act(() => r().actions.pull());
    expect([...r().pulse]).toEqual(['c.txt']);
    await waitFor(() => expect(r().pulse.size).toBe(0), { timeout: PULSE_MS + 1000 });
  });
});
