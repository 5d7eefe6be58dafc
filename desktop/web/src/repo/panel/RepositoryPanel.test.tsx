import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buildNativeBridge, installBridge, loadNativeModules } from '../../shell/bridge';
import type { TransferProgress } from '../../shell/records';
import { flush, installFakeShell, type FakeShell } from '../../testing/fakeShell';
import type { ActionFlags, RepoActionsResult } from './deps';
import { RepositoryPanel } from './RepositoryPanel';

const FLAGS: ActionFlags = {
  refresh: true,
  pull: true,
  submit: true,
  checkout: false,
  addNew: false,
  delete: false,
  revert: false,
  forceCheckin: false,
};

const state = vi.hoisted(() => ({
  tab: 'workspace' as 'workspace' | 'repo',
  repo: null as unknown as RepoActionsResult,
  highlight: [] as string[][],
  rollback: null as { paths: string[]; revision: number; seq: number } | null,
  depot: { children: [], modifiedMs: 0 } as { children: unknown[]; modifiedMs: number } | null,
  depotError: null as string | null,
  connection: {
    activeProject: { id: 'p1' },
    activeProjectId: 'p1',
    loginSeq: 1,
    projectName: 'Demo',
    workspacePath: ' /ws ',
    setWorkspacePath: () => {},
  },
}));

vi.mock('./deps', () => ({
  useFileTreeTab: () => ({
    tab: state.tab,
    setTab: () => {},
    activeSelection: { selectedIds: new Set(), tree: [], anchorId: null },
    setRepoSelection: () => {},
    setWorkspaceSelection: () => {},
    setFileHashes: () => {},
    setHasPendingChanges: () => {},
    openModal: () => {},
    highlightRequest: null,
    requestHighlightFiles: (paths: string[]) => state.highlight.push(paths),
    clearHighlightRequest: () => {},
    listChangesRequest: null,
    clearListChangesRequest: () => {},
    rollbackRequest: state.rollback,
    clearRollbackRequest: () => {
      state.rollback = null;
    },
  }),
  useConnection: () => state.connection,
  useServerData: () => ({
    depotTree: state.depot,
    depotError: state.depotError,
    refreshDepotTree: async () => null,
    headRevision: 4,
    fetchFileHistories: async () => ({ ok: true, histories: {} }),
  }),
  useRepoActions: () => state.repo,
}));

function repoResult(over: Partial<RepoActionsResult> = {}): RepoActionsResult {
  const [dialog, setDialog] = [null, vi.fn()];
  return {
    statuses: new Map(),
    serverFiles: new Map(),
    baseHashes: new Map(),
    enabled: FLAGS,
    enabledIdle: FLAGS,
    busy: false,
    busyKind: null,
    ready: true,
    transfer: null,
    dialog,
    setDialog,
    showStatusInfo: vi.fn(),
    pulse: new Set(),
    deletedPaths: new Set(),
    deletedFolders: new Set(),
    addMode: 'add',
    submitItems: { items: [], folders: [] },
    allSubmitItems: { items: [], folders: [] },
    nextRevision: 5,
    performSubmit: vi.fn(async () => ({ ok: true as const, conflicts: [] })),
    performRollback: vi.fn(async () => {}),
    actions: {
      refresh: vi.fn(async () => {}),
      pull: vi.fn(async () => {}),
      checkout: vi.fn(async () => {}),
      add: vi.fn(async () => {}),
      delete: vi.fn(async () => {}),
      revert: vi.fn(async () => {}),
      forceCheckin: vi.fn(),
    },
    ...over,
  };
}

const file = (name: string) => ({ name, type: 'file', sizeBytes: 3, modifiedMs: 0 });
let listing: unknown[] = [];
let shell: FakeShell;

beforeEach(async () => {
  state.tab = 'workspace';
  state.repo = repoResult();
  state.depot = { children: [], modifiedMs: 0 };
  state.depotError = null;
  state.highlight = [];
  state.rollback = null;
  state.connection = { ...state.connection, activeProjectId: 'p1', loginSeq: 1 };
  listing = [{ name: 'art', type: 'folder', children: [file('a.png')] }, file('notes.txt')];
  shell = installFakeShell({
    read_workspace_tree: () => ({ ok: true, children: listing, modifiedMs: 0 }),
    create_workspace_folder: ({ payload }) => {
      const rel = (payload as { relPath: string }).relPath;
      listing = [...listing, { name: rel, type: 'folder', children: [] }];
      return { ok: true };
    },
    import_workspace_paths: ({ payload }) => {
      const p = payload as { probe: boolean };
      return p.probe ? { ok: true, copied: [], collisions: ['a.png', 'b.png'], skipped: [], errors: [] } : { ok: true, copied: [], collisions: [], skipped: [], errors: [] };
    },
  });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
});

const rowOf = (name: string) => screen.getByText(name).closest<HTMLElement>('.tree-node')!;

describe('RepositoryPanel', () => {
  it('reads the trimmed workspace folder, then shows its tree with the root selected', async () => {
    render(<RepositoryPanel />);
    expect(screen.getByText('Reading /ws…')).toBeTruthy();
    expect(await screen.findByText('/ws/')).toBeTruthy();
    expect(shell.invoked('read_workspace_tree')).toEqual([{ folderPath: '/ws', options: { hashes: true } }]);
    expect(rowOf('/ws/').className).toContain('tree-node--selected');
    expect(screen.getByDisplayValue('/ws')).toBeTruthy();
  });

  it('creates the trimmed new folder from the empty-area menu and selects it once it shows up', async () => {
    render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    fireEvent.contextMenu(document.querySelector('.file-tree')!);
    fireEvent.click(screen.getAllByRole('menuitem').find((item) => item.textContent!.startsWith('New Folder…'))!);
    expect(screen.getByText('Create a folder in ws.')).toBeTruthy();
    const field = screen.getByLabelText('Folder name');
    const create = screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    for (const [name, error] of [
      ['Aux.txt', '"Aux.txt" is a reserved name on Windows.'],
      ['a.', "A folder name can't end with a dot."],
      ['art', 'An item named "art" already exists here.'],
    ]) {
      fireEvent.change(field, { target: { value: name } });
      expect(screen.getByRole('alert').textContent).toBe(error);
      expect(create.disabled).toBe(true);
    }
    fireEvent.change(field, { target: { value: '  Art  ' } });
    expect(create.disabled).toBe(false);
    await act(async () => fireEvent.click(create));
    expect(shell.invoked('create_workspace_folder')).toEqual([{ payload: { folderPath: '/ws', relPath: 'Art' } }]);
    await waitFor(() => expect(rowOf('Art').className).toContain('tree-node--selected'));
    expect(rowOf('/ws/').className).not.toContain('tree-node--selected');
  });

  it('imports files dropped on a file row into its folder, asking before replacing', async () => {
    const view = render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    const target = rowOf('a.png');
    const original = document.elementFromPoint;
    document.elementFromPoint = () => target;
    try {
      await act(async () => shell.emit('drag', { type: 'over', paths: [], x: 10, y: 10 }));
      expect(rowOf('art').className).toContain('tree-node--drop-target');
      await act(async () => shell.emit('drag', { type: 'drop', paths: ['/tmp/a.png', '/tmp/b.png', '/tmp/c.png'], x: 10, y: 10 }));
      await flush();
    } finally {
      document.elementFromPoint = original;
    }
    expect(shell.invoked('import_workspace_paths')).toEqual([
      { payload: { folderPath: '/ws', destRel: 'art', sources: ['/tmp/a.png', '/tmp/b.png', '/tmp/c.png'], overwrite: false, probe: true } },
    ]);
    const setDialog = state.repo.setDialog as ReturnType<typeof vi.fn>;
    const request = setDialog.mock.calls.at(-1)![0];
    expect(request).toMatchObject({
      type: 'choice',
      title: 'Replace existing items?',
      text: '2 dropped item(s) already exist here: a.png, b.png.',
    });
    expect(request.options.map((o: { label: string }) => o.label)).toEqual(['Replace', 'Skip Existing', 'Cancel']);
    await act(async () => request.options[2].action());
    expect(shell.invoked('import_workspace_paths')).toHaveLength(1);
    await act(async () => request.options[0].action());
    await flush();
    expect(shell.invoked('import_workspace_paths')[1]).toEqual({
      payload: { folderPath: '/ws', destRel: 'art', sources: ['/tmp/a.png', '/tmp/b.png', '/tmp/c.png'], overwrite: true, probe: false },
    });
    view.unmount();
  });

  it('shows transfer progress, and during a short refresh queues a click until the refresh ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      const pull: TransferProgress = { kind: 'pull', path: '', done: 1234, total: 5000, bytesDone: 427, bytesTotal: 1000 };
      state.repo = repoResult({ transfer: pull });
      const view = render(<RepositoryPanel />);
      // The workspace read settles (its promises, no timers).
      await act(async () => {
        for (let i = 0; i < 20; i++) await Promise.resolve();
      });
      expect(screen.getByText('/ws/')).toBeTruthy();
      expect(screen.getByRole('status').textContent).toMatch(/^Downloading \(1,234\/5,000 files · 42%\)…$/);
      expect(document.querySelector('.toolbar')!.className).toContain('toolbar--busy');
      expect(screen.getByRole('button', { name: 'Refresh' }).getAttribute('aria-disabled')).toBe('true');

      const busy = { ...FLAGS, refresh: false, pull: false, submit: false };
      state.repo = repoResult({ busy: true, busyKind: 'refresh', enabled: busy });
      view.rerender(<RepositoryPanel />);
      expect(screen.queryByRole('status')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Pull Latest' }));
      expect(state.repo.actions.pull).not.toHaveBeenCalled();
      const idle = repoResult();
      state.repo = idle;
      view.rerender(<RepositoryPanel />);
      expect(idle.actions.pull).toHaveBeenCalledTimes(1);

      // A refresh beyond two seconds forgets the click and shows the busy state.
      state.repo = repoResult({ busy: true, busyKind: 'refresh', enabled: busy });
      view.rerender(<RepositoryPanel />);
      fireEvent.click(screen.getByRole('button', { name: 'Pull Latest' }));
      await act(async () => vi.advanceTimersByTime(2000));
      expect(screen.getByRole('status').textContent).toBe('Working…');
      expect(screen.getByRole('button', { name: 'Pull Latest' }).className).toContain('toolbar-btn--disabled');
      const after = repoResult();
      state.repo = after;
      view.rerender(<RepositoryPanel />);
      expect(after.actions.pull).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('runs a rollback once no other action runs and the sync records are loaded, in order', async () => {
    // Like the hook's, a rollback makes the panel busy at once.
    const performRollback = vi.fn(async () => {
      state.repo = repoResult({ busy: true, busyKind: 'action', performRollback });
    });
    state.repo = repoResult({ busy: true, busyKind: 'action', performRollback });
    state.rollback = { paths: ['a.txt'], revision: 2, seq: 1 };
    const view = render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    state.rollback = { paths: ['b.txt'], revision: 3, seq: 2 };
    view.rerender(<RepositoryPanel />);
    state.repo = repoResult({ ready: false, performRollback });
    view.rerender(<RepositoryPanel />);
    expect(performRollback).not.toHaveBeenCalled();
    state.repo = repoResult({ performRollback });
    view.rerender(<RepositoryPanel />);
    expect(performRollback.mock.calls).toEqual([[['a.txt'], 2]]);
    state.repo = repoResult({ performRollback });
    view.rerender(<RepositoryPanel />);
    expect(performRollback.mock.calls).toEqual([[['a.txt'], 2], [['b.txt'], 3]]);
  });

  it.each([
    ['another project', { activeProjectId: 'p2' }],
    ['a new sign-in', { loginSeq: 2 }],
  ])('drops a waiting rollback after %s', async (_, change) => {
    const performRollback = vi.fn(async () => {});
    state.repo = repoResult({ ready: false, performRollback });
    state.rollback = { paths: ['a.txt'], revision: 2, seq: 1 };
    const view = render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    state.connection = { ...state.connection, ...change };
    view.rerender(<RepositoryPanel />);
    state.repo = repoResult({ performRollback });
    view.rerender(<RepositoryPanel />);
    await act(() => flush());
    expect(performRollback).not.toHaveBeenCalled();
  });

  it('a failed depot-tree refresh keeps the last tree and says why above it; without a tree the notice stands alone', async () => {
    state.tab = 'repo';
    state.depot = { children: [file('plan.txt')], modifiedMs: 0 };
    state.depotError = 'The server is not answering. The request timed out.';
    const view = render(<RepositoryPanel />);
    await act(() => flush());
    expect(screen.getByText('plan.txt')).toBeTruthy();
    const bar = document.querySelector('.depot-error-bar')!;
    expect(bar.textContent).toBe('The server is not answering. The request timed out.Retry');

    state.depot = null;
    view.rerender(<RepositoryPanel />);
    expect(screen.queryByText('plan.txt')).toBeNull();
    expect(document.querySelector('.depot-error-bar')).toBeNull();
    expect(document.querySelector('.workspace-tree-notice')!.textContent).toBe('The server is not answering. The request timed out.Retry');
  });

  it('shows the upload progress inside the Submit dialog, which covers the toolbar', async () => {
    const items = { items: [{ path: 'notes.txt', change: 'added' as const, needsCheckout: false }], folders: [] };
    state.repo = repoResult({ submitItems: items, allSubmitItems: items });
    const view = render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    await act(() => flush());
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    const dialog = screen.getByRole('dialog', { name: 'Submit a new revision' });
    const upload: TransferProgress = { kind: 'upload', path: '', done: 0, total: 1, bytesDone: 0, bytesTotal: 2048 };
    state.repo = repoResult({ submitItems: items, allSubmitItems: items, busy: true, busyKind: 'action', transfer: upload });
    view.rerender(<RepositoryPanel />);
    const lines = screen.getAllByRole('status').filter((line) => dialog.contains(line));
    expect(lines.map((line) => line.textContent)).toEqual(['Uploading (0/1 files · 0%)…']);
  });

  it('says there is nothing to submit, and sends a Workspace delete tally to the Server tab', async () => {
    const statuses = new Map([['art/gone.png', { kind: 'markedForDelete', icon: 'assets/delete.svg', color: 'red', label: 'Marked for delete', title: 't', text: '' } as const]]);
    state.repo = repoResult({ statuses, deletedPaths: new Set(['art/gone.png']) });
    render(<RepositoryPanel />);
    await screen.findByText('notes.txt');
    await act(() => flush());
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    expect(state.repo.setDialog).toHaveBeenCalledWith(
      expect.objectContaining({
        title: 'Nothing to submit',
        text: 'Your changelist has no pending changes under the current selection. Check out and edit files, mark new ones for add, or mark deletes first.',
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: '1 file marked for delete' }));
    expect(state.highlight).toEqual([['art/gone.png']]);
  });
});
