// The Repository panel: the Server and Workspace trees, the toolbar of repository actions with its
// progress line, the context menus, New Folder, drag-and-drop import, the actions' dialogs and the
// Submit dialog.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import {
  createWorkspaceFolder,
  importWorkspacePaths,
  nativeBridge,
  onFileDrop,
  openPath,
  revealInFileManager,
  selectWorkspaceFolder,
} from '../../shell/bridge';
import { ContextMenu, PromptDialog, type ContextMenuItem } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import { revealLabel, revealHotkey } from '../../shell/platform';
import type { FileDropEvent } from '../../shell/records';
import { FileTree } from '../tree/FileTree';
import {
  buildRootTree,
  expandToReveal,
  findById,
  idsForPaths,
  mergeTreeViewState,
  newTreeViewState,
  setExpandedBelow,
  type SourceNode,
  type TreeNode,
  type TreeViewState,
} from '../tree/model';
import { nodePath, type Tally } from '../tree/tallies';
import { versionFraction } from '../history/graph';
import { DialogSlot } from '../sync';
import { useConnection, useFileTreeTab, useRepoActions, useServerData, type ActionFlags, type SubmitItems } from './deps';
import { folderLabel, folderNameError } from './folderName';
import { parentPath, serverStatuses, withAncestors, withoutDeleted, withoutUnreadableDeletes } from './panelTrees';
import { TransferEstimator, estimateText, transferText } from './progress';
import { ProgressLine } from './ProgressLine';
import { SubmitDialog } from './SubmitDialog';
import { useRevisionCounts } from './useRevisionCounts';
import { useWorkspaceRead, type Listing } from './useWorkspaceRead';
import { registerWorkspaceReader } from '../sync/workspaceReaders';

type ActionKey = 'refresh' | 'pull' | 'submit' | 'checkout' | 'add' | 'delete' | 'revert' | 'forceCheckin';
type Activity = 'transfer' | 'action' | 'refresh' | null;

const GRACE_MS = 2000;
const FOCUS_REFRESH_MS = 200;

const FLAG_OF: Record<ActionKey, keyof ActionFlags> = {
  refresh: 'refresh',
  pull: 'pull',
  submit: 'submit',
  checkout: 'checkout',
  add: 'addNew',
  delete: 'delete',
  revert: 'revert',
  forceCheckin: 'forceCheckin',
};

const NO_FLAGS: ActionFlags = {
  refresh: false,
  pull: false,
  submit: false,
  checkout: false,
  addNew: false,
  delete: false,
  revert: false,
  forceCheckin: false,
};

function rootIdOf(folder: string): string {
  return folder.endsWith('/') ? folder : `${folder}/`;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls back to the document's copy command below.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } catch {
    // Nothing more to try.
  } finally {
    area.remove();
  }
}

interface QueuedRollback {
  paths: string[];
  revision: number;
  projectId: string | null;
  loginSeq: number;
}

type MenuRequest = { x: number; y: number; node: TreeNode } | { x: number; y: number; empty: true; selectAll: () => void };

export function RepositoryPanel() {
  const view = useFileTreeTab();
  const { activeProject, activeProjectId, loginSeq, projectName, workspacePath, setWorkspacePath } = useConnection();
  const server = useServerData();
  const { depotTree, depotError, refreshDepotTree, headRevision, fetchFileHistories } = server;
  const desktop = nativeBridge() !== null;
  const folder = (workspacePath ?? '').trim();
  const repoRootId = projectName ? `${projectName}/` : '';
  const wsRootId = folder ? rootIdOf(folder) : '';
  const tab = view.tab;

  // ---- the two trees ----
  const [repoView, setRepoView] = useState<TreeViewState | null>(null);
  const [wsView, setWsView] = useState<TreeViewState | null>(null);
  const [listing, setListing] = useState<Listing | null>(null);

  useEffect(() => {
    if (!depotTree || !projectName) {
      setRepoView(null);
      return;
    }
    const tree = buildRootTree(depotTree.children ?? [], repoRootId, projectName, depotTree.modifiedMs ?? null);
    setRepoView((previous) => mergeTreeViewState(previous, newTreeViewState(tree, repoRootId)));
  }, [depotTree, repoRootId, projectName]);

  const onListing = useCallback((next: Listing | null) => {
    setListing(next);
    if (!next) {
      setWsView(null);
      return;
    }
    const root = rootIdOf(next.folder);
    const tree = buildRootTree(next.answer.children ?? [], root, root, next.answer.modifiedMs ?? null);
    setWsView((previous) => mergeTreeViewState(previous, newTreeViewState(tree, root)));
  }, []);
  const { readState, reloadWorkspace } = useWorkspaceRead(folder, onListing);
  useEffect(() => {
    if (!folder) setWsView(null);
  }, [folder]);

  const currentListing = listing && listing.folder === folder ? listing : null;
  const localFiles = useMemo(() => {
    const files = new Set<string>();
    const folders = new Set<string>();
    const unreadable: string[] = [];
    const walk = (list: unknown[] | undefined, prefix: string) => {
      for (const raw of list ?? []) {
        const node = raw as SourceNode;
        const name = typeof node.name === 'string' ? node.name : '';
        const path = prefix ? `${prefix}/${name}` : name;
        if (node.type === 'folder') {
          folders.add(path);
          if (node.unreadable === true) unreadable.push(path);
          walk(Array.isArray(node.children) ? node.children : [], path);
        } else {
          files.add(path);
        }
      }
    };
    walk(currentListing?.answer.children, '');
    return { files, folders, unreadable };
  }, [currentListing]);

  const activeRootId = tab === 'repo' ? repoRootId : wsRootId;
  const reload = useCallback(() => reloadWorkspace(), [reloadWorkspace]);
  useEffect(() => registerWorkspaceReader(reload), [reload]);
  const repo = useRepoActions({
    selection: view.activeSelection,
    rootId: activeRootId,
    workspacePath: folder,
    localListing: currentListing ? currentListing.answer : null,
    reloadWorkspace: reload,
  });

  const wsShownTree = useMemo(
    () => (wsView ? withoutDeleted(wsView.tree, wsRootId, repo.deletedPaths, repo.deletedFolders) : null),
    [wsView, wsRootId, repo.deletedPaths, repo.deletedFolders],
  );
  const statuses = useMemo(
    () => withoutUnreadableDeletes(repo.statuses, localFiles.unreadable, repo.deletedPaths),
    [repo.statuses, localFiles.unreadable, repo.deletedPaths],
  );
  const repoStatuses = useMemo(() => serverStatuses(statuses), [statuses]);

  // ---- publishing to the view state ----
  const { setRepoSelection, setWorkspaceSelection, setFileHashes, setHasPendingChanges } = view;
  useEffect(() => {
    setRepoSelection({ selectedIds: repoView?.selectedIds ?? new Set(), tree: repoView?.tree ?? [], anchorId: repoView?.anchorId ?? null });
  }, [setRepoSelection, repoView?.selectedIds, repoView?.tree, repoView?.anchorId]);
  useEffect(() => {
    setWorkspaceSelection({ selectedIds: wsView?.selectedIds ?? new Set(), tree: wsShownTree ?? [], anchorId: wsView?.anchorId ?? null });
  }, [setWorkspaceSelection, wsView?.selectedIds, wsShownTree, wsView?.anchorId]);
  useEffect(() => {
    const serverHashes = new Map<string, string | null>();
    for (const [path, file] of repo.serverFiles) serverHashes.set(path, file.hash ?? null);
    setFileHashes({ serverHashes, syncedHashes: new Map(repo.baseHashes) });
  }, [setFileHashes, repo.serverFiles, repo.baseHashes]);
  const pending = repo.allSubmitItems.items.length > 0 || repo.allSubmitItems.folders.length > 0;
  useEffect(() => setHasPendingChanges(pending), [setHasPendingChanges, pending]);

  // ---- revision counts ----
  const counts = useRevisionCounts(headRevision, fetchFileHistories);
  const repoFraction = useCallback(
    (path: string) => {
      const hash = repo.serverFiles.get(path)?.hash ?? null;
      return versionFraction(counts.historyOf(path), hash, hash);
    },
    [counts, repo.serverFiles],
  );
  const wsFraction = useCallback(
    (path: string) => versionFraction(counts.historyOf(path), repo.serverFiles.get(path)?.hash ?? null, repo.baseHashes.get(path) ?? null),
    [counts, repo.serverFiles, repo.baseHashes],
  );

  // ---- pulse: both trees open up to the files that changed on disk ----
  useEffect(() => {
    const pulse = repo.pulse;
    if (!pulse || pulse.size === 0) return;
    const paths = withAncestors(pulse);
    if (repoRootId) setRepoView((v) => (v ? { ...v, tree: expandToReveal(v.tree, paths.map((p) => repoRootId + p)) } : v));
    if (wsRootId) setWsView((v) => (v ? { ...v, tree: expandToReveal(v.tree, paths.map((p) => wsRootId + p)) } : v));
  }, [repo.pulse, repoRootId, wsRootId]);

  // ---- activity, the refresh grace and the queued toolbar action ----
  const transfer = repo.transfer;
  const activity: Activity = transfer
    ? 'transfer'
    : repo.busyKind === 'action'
      ? 'action'
      : readState.kind === 'loading' || repo.busyKind === 'refresh'
        ? 'refresh'
        : repo.busy
          ? 'action'
          : null;
  const [grace, setGrace] = useState(false);
  const queued = useRef<ActionKey | null>(null);
  const graceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastActivity = useRef<Activity>(null);
  const runRef = useRef<(key: ActionKey) => void>(() => {});
  const idleRef = useRef(repo.enabledIdle);
  idleRef.current = repo.enabledIdle;
  useEffect(() => {
    const before = lastActivity.current;
    lastActivity.current = activity;
    if (activity === before) return;
    const stop = () => {
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
      graceTimer.current = null;
    };
    if (activity === 'refresh') {
      stop();
      setGrace(true);
      graceTimer.current = setTimeout(() => {
        graceTimer.current = null;
        queued.current = null;
        setGrace(false);
      }, GRACE_MS);
      return;
    }
    const wasGrace = graceTimer.current !== null;
    stop();
    setGrace(false);
    const action = queued.current;
    queued.current = null;
    if (activity === null && wasGrace && action && idleRef.current[FLAG_OF[action]]) runRef.current(action);
  }, [activity]);
  useEffect(
    () => () => {
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
    },
    [],
  );

  const flags: ActionFlags = transfer ? NO_FLAGS : grace ? repo.enabledIdle : repo.enabled;

  const estimator = useRef(new TransferEstimator());
  const seenTransfer = useRef<unknown>(undefined);
  const estimate = useRef<number | null>(null);
  if (seenTransfer.current !== transfer) {
    seenTransfer.current = transfer;
    estimate.current = estimator.current.update(transfer, Date.now());
  }
  const progress = transfer
    ? transferText(transfer, estimate.current === null ? null : estimateText(estimate.current))
    : grace
      ? null
      : readState.kind === 'loading'
        ? 'Refreshing…'
        : repo.busy
          ? 'Working…'
          : null;

  // ---- running actions ----
  const [submit, setSubmit] = useState<SubmitItems | null>(null);
  const openSubmit = useCallback(
    (which: 'selection' | 'all') => {
      const chosen = which === 'all' ? repo.allSubmitItems : repo.submitItems;
      if (chosen.items.length === 0 && chosen.folders.length === 0) {
        repo.setDialog({
          type: 'info',
          icon: iconPath('submit'),
          color: 'grey',
          title: 'Nothing to submit',
          text: `Your changelist has no pending changes${which === 'selection' ? ' under the current selection' : ''}. Check out and edit files, mark new ones for add, or mark deletes first.`,
        });
        return;
      }
      setSubmit(chosen);
    },
    [repo],
  );

  const runNow = (key: ActionKey) => {
    switch (key) {
      case 'submit':
        openSubmit('selection');
        return;
      case 'refresh':
        void repo.actions.refresh({ deliberate: true });
        return;
      default:
        void repo.actions[key]();
    }
  };
  runRef.current = runNow;
  const runAction = (key: ActionKey) => {
    if (!flags[FLAG_OF[key]]) return;
    if (grace) {
      queued.current = key;
      return;
    }
    runNow(key);
  };

  // ---- background refresh when the window comes back ----
  const busyRef = useRef(repo.busy);
  busyRef.current = repo.busy;
  const refreshRef = useRef(repo.actions.refresh);
  refreshRef.current = repo.actions.refresh;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const schedule = () => {
      if (document.visibilityState === 'hidden') return;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (!busyRef.current) void refreshRef.current();
      }, FOCUS_REFRESH_MS);
    };
    window.addEventListener('focus', schedule);
    document.addEventListener('visibilitychange', schedule);
    return () => {
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener('focus', schedule);
      document.removeEventListener('visibilitychange', schedule);
    };
  }, []);

  // ---- cross-panel requests ----
  const { highlightRequest, clearHighlightRequest, listChangesRequest, clearListChangesRequest, rollbackRequest, clearRollbackRequest } = view;
  useEffect(() => {
    if (!highlightRequest || !repoRootId || !repoView) return;
    const ids = idsForPaths(repoView.tree, repoRootId, highlightRequest.paths);
    setRepoView((v) => (v ? { ...v, tree: expandToReveal(v.tree, ids), selectedIds: new Set(ids), anchorId: ids[0] ?? null } : v));
    clearHighlightRequest();
  }, [highlightRequest, repoRootId, repoView, clearHighlightRequest]);
  const openSubmitRef = useRef(openSubmit);
  openSubmitRef.current = openSubmit;
  useEffect(() => {
    if (!listChangesRequest) return;
    openSubmitRef.current('all');
    clearListChangesRequest();
  }, [listChangesRequest, clearListChangesRequest]);
  // A rollback runs here in the project and session it was asked in, as soon as the sync records
  // are loaded and no other action or transfer runs, one after another; a project switch or a new
  // sign-in drops what still waits.
  const [rollbacks, setRollbacks] = useState<QueuedRollback[]>([]);
  const takenRollback = useRef(0);
  useEffect(() => {
    if (!rollbackRequest) return;
    clearRollbackRequest();
    if (rollbackRequest.seq <= takenRollback.current) return;
    takenRollback.current = rollbackRequest.seq;
    const { paths, revision } = rollbackRequest;
    setRollbacks((queue) => [...queue, { paths, revision, projectId: activeProjectId, loginSeq }]);
  }, [rollbackRequest, clearRollbackRequest, activeProjectId, loginSeq]);
  const rollbackRef = useRef(repo.performRollback);
  rollbackRef.current = repo.performRollback;
  const rollbackCanRun = repo.ready && !repo.busy && !transfer;
  useEffect(() => {
    const next = rollbacks[0];
    if (!next) return;
    if (next.projectId !== activeProjectId || next.loginSeq !== loginSeq) {
      setRollbacks((queue) => queue.filter((r) => r.projectId === activeProjectId && r.loginSeq === loginSeq));
      return;
    }
    if (!rollbackCanRun) return;
    setRollbacks((queue) => queue.slice(1));
    void rollbackRef.current(next.paths, next.revision);
  }, [rollbacks, rollbackCanRun, activeProjectId, loginSeq]);

  // ---- new folder ----
  const [prompt, setPrompt] = useState<{ parent: string; label: string } | null>(null);
  const [reveal, setReveal] = useState<{ folder: string; path: string } | null>(null);
  useEffect(() => {
    if (!reveal) return;
    if (reveal.folder !== folder) {
      setReveal(null);
      return;
    }
    if (!wsView) return;
    const id = wsRootId + reveal.path;
    if (!findById(wsView.tree, id)) return;
    setWsView((v) => (v ? { ...v, tree: expandToReveal(v.tree, [id]), selectedIds: new Set([id]), anchorId: id } : v));
    setReveal(null);
  }, [reveal, wsView, folder, wsRootId]);

  const childNames = (parent: string): string[] => {
    if (!wsView) return [];
    const node = findById(wsView.tree, parent ? wsRootId + parent : wsRootId);
    return (node?.children ?? []).map((c) => c.name);
  };
  const openNewFolder = (parent: string) =>
    setPrompt({ parent, label: parent ? parent.slice(parent.lastIndexOf('/') + 1) : folderLabel(folder) });

  // ---- drag-and-drop import ----
  const [dropTarget, setDropTarget] = useState<{ id: string; path: string } | null>(null);
  const dropState = useRef({ tab, folder, transfer, wsRootId, wsTree: wsView?.tree ?? null, setDialog: repo.setDialog, reload });
  dropState.current = { tab, folder, transfer, wsRootId, wsTree: wsView?.tree ?? null, setDialog: repo.setDialog, reload };

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    let unlisten: (() => void) | null = null;
    const targetAt = (event: FileDropEvent): { id: string; path: string } | null => {
      const s = dropState.current;
      if (s.tab !== 'workspace' || !s.folder || s.transfer || typeof event.x !== 'number' || typeof event.y !== 'number') return null;
      const hit = document.elementFromPoint(event.x, event.y);
      if (!hit || !hit.closest('.file-tree-container')) return null;
      const row = hit.closest('[data-node-id]');
      const id = row?.getAttribute('data-node-id');
      if (!id || !s.wsTree) return { id: s.wsRootId, path: '' };
      const node = findById(s.wsTree, id);
      const path = nodePath(id, s.wsRootId);
      const target = node && node.type === 'folder' ? path : parentPath(path);
      return { id: target ? s.wsRootId + target : s.wsRootId, path: target };
    };
    const runImport = async (target: { path: string }, sources: string[]) => {
      const s = dropState.current;
      const payload = { folderPath: s.folder, destRel: target.path, sources, overwrite: false };
      const probe = await importWorkspacePaths({ ...payload, probe: true });
      const go = async (overwrite: boolean) => {
        const answer = await importWorkspacePaths({ ...payload, probe: false, overwrite });
        const errors = (answer.errors ?? []) as { path?: string; error?: string }[];
        if (errors.length > 0) {
          dropState.current.setDialog({
            type: 'filelist',
            variant: 'warning',
            icon: iconPath('circle_exclaim'),
            color: 'orange',
            title: 'Some items could not be copied',
            text: 'These dropped items failed to copy into the workspace:',
            rows: errors.slice(0, 50).map((e) => ({ path: e.path ?? '', note: e.error ?? '' })),
            columnLabel: 'Problem',
            actions: [{ label: 'Okay', action: () => dropState.current.setDialog(null) }],
          });
        }
        await dropState.current.reload();
      };
      const collisions = probe.collisions ?? [];
      if (collisions.length === 0) {
        await go(false);
        return;
      }
      const close = () => dropState.current.setDialog(null);
      dropState.current.setDialog({
        type: 'choice',
        icon: iconPath('circle_exclaim'),
        color: 'orange',
        title: 'Replace existing items?',
        text: `${collisions.length} dropped item(s) already exist here: ${collisions.slice(0, 5).join(', ')}${collisions.length > 5 ? ', …' : ''}.`,
        options: [
          { label: 'Replace', action: () => (close(), void go(true)) },
          { label: 'Skip Existing', action: () => (close(), void go(false)) },
          { label: 'Cancel', action: close },
        ],
      });
    };
    void onFileDrop((event) => {
      if (event.type === 'leave') {
        setDropTarget(null);
        return;
      }
      const target = targetAt(event);
      if (event.type === 'drop') {
        setDropTarget(null);
        const paths = event.paths ?? [];
        if (target && paths.length > 0) void runImport(target, paths);
        return;
      }
      setDropTarget(target);
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [desktop]);

  // ---- per-node helpers ----
  const localPathOf = (node: TreeNode): string | null => {
    if (tab === 'workspace') return node.isRoot ? folder : node.id;
    if (!folder || !projectName) return null;
    if (node.isRoot) return folder;
    const path = nodePath(node.id, repoRootId);
    const known = node.type === 'file' ? localFiles.files.has(path) : localFiles.folders.has(path);
    return known ? `${folder.replace(/\/+$/, '')}/${path}` : null;
  };
  const copyPathOf = (node: TreeNode): string =>
    tab === 'repo' ? (node.isRoot ? (projectName ?? '') : nodePath(node.id, repoRootId)) : node.isRoot ? folder : node.id;

  const activeView = tab === 'repo' ? repoView : wsView;
  const setActiveView = tab === 'repo' ? setRepoView : setWsView;

  const onTallyClick = (tally: Tally, node: TreeNode) => {
    if (tab === 'workspace' && tally.key === 'markedForDelete') {
      view.requestHighlightFiles(tally.paths);
      return;
    }
    const root = tab === 'repo' ? repoRootId : wsRootId;
    const ids = tally.paths.map((p) => root + p);
    setActiveView((v) => {
      if (!v) return v;
      let tree = expandToReveal(v.tree, ids);
      const own = findById(tree, node.id);
      if (own && !own.expanded) tree = expandToReveal(tree, [node.id, ...(own.children ?? []).map((c) => c.id)]);
      return { ...v, tree, selectedIds: new Set(ids), anchorId: ids[0] ?? null };
    });
  };

  // ---- menus ----
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const selectedCount = activeView?.selectedIds.size ?? 0;
  const addLabel = repo.addMode === 'unadd' ? "Don't Add" : 'Add New';
  const addIcon = iconPath(repo.addMode === 'unadd' ? 'subtract' : 'add');
  const canNewFolder = desktop && tab === 'workspace' && !!folder;

  const menuItems = (request: MenuRequest): ContextMenuItem[] => {
    if ('node' in request) {
      const node = request.node;
      const one = selectedCount === 1;
      const local = one ? localPathOf(node) : null;
      const items: ContextMenuItem[] = [
        { key: 'pull', label: 'Pull Latest', icon: iconPath('pull'), disabled: !flags.pull, onClick: () => runAction('pull') },
        { key: 'submit', label: 'Submit', icon: iconPath('submit'), disabled: !flags.submit, onClick: () => runAction('submit') },
        { key: 'checkout', label: 'Checkout', icon: iconPath('checkout'), disabled: !flags.checkout, onClick: () => runAction('checkout') },
        { key: 'add', label: addLabel, icon: addIcon, hotkey: 'A', disabled: !flags.addNew, onClick: () => runAction('add') },
        { key: 'delete', label: 'Delete', icon: iconPath('delete'), hotkey: 'D', disabled: !flags.delete, onClick: () => runAction('delete') },
        { key: 'revert', label: 'Revert', icon: iconPath('revert'), disabled: !flags.revert, onClick: () => runAction('revert') },
        { key: 'sep1', separator: true },
        {
          key: 'force',
          label: 'Force Check-In…',
          icon: iconPath('checkout'),
          disabled: !flags.forceCheckin,
          onClick: () => runAction('forceCheckin'),
        },
        { key: 'sep2', separator: true },
      ];
      if (desktop) {
        items.push({
          key: 'reveal',
          label: revealLabel,
          icon: iconPath('folder'),
          hotkey: revealHotkey,
          disabled: !local,
          onClick: () => local && void revealInFileManager(local),
        });
      }
      items.push({ key: 'copy', label: 'Copy Path', disabled: !one, onClick: () => void copyText(copyPathOf(node)) });
      if (node.type === 'folder') {
        items.push({ key: 'sep3', separator: true });
        if (canNewFolder) {
          items.push({
            key: 'new',
            label: 'New Folder…',
            icon: iconPath('circle_add'),
            hotkey: 'N',
            disabled: !one || !!transfer,
            onClick: () => openNewFolder(node.isRoot ? '' : nodePath(node.id, wsRootId)),
          });
        }
        items.push(
          { key: 'show', label: 'Show All Children', disabled: !one, onClick: () => expandBelow(node.id, true) },
          { key: 'collapse', label: 'Collapse All Children', disabled: !one, onClick: () => expandBelow(node.id, false) },
        );
      }
      return items;
    }
    const root = tab === 'repo' ? repoRootId : wsRootId;
    const items: ContextMenuItem[] = [];
    if (canNewFolder) {
      items.push(
        { key: 'new', label: 'New Folder…', icon: iconPath('circle_add'), hotkey: 'N', disabled: !!transfer, onClick: () => openNewFolder('') },
        { key: 'sep0', separator: true },
      );
    }
    if (desktop) {
      items.push({
        key: 'reveal',
        label: revealLabel,
        icon: iconPath('folder'),
        hotkey: revealHotkey,
        disabled: !folder,
        onClick: () => folder && void revealInFileManager(folder),
      });
    }
    items.push(
      { key: 'copy', label: 'Copy Path', onClick: () => void copyText(tab === 'repo' ? (projectName ?? '') : folder) },
      { key: 'sep1', separator: true },
      { key: 'all', label: 'Select All', onClick: request.selectAll },
      { key: 'expand', label: 'Expand All', onClick: () => expandBelow(root, true) },
      { key: 'collapseAll', label: 'Collapse All', onClick: () => expandBelow(root, false) },
      { key: 'sep2', separator: true },
      {
        key: 'refresh',
        label: 'Refresh',
        icon: iconPath('refresh'),
        hotkey: 'R',
        disabled: !flags.refresh,
        onClick: () => void repo.actions.refresh({ deliberate: true }),
      },
    );
    return items;
  };
  const expandBelow = (id: string, expand: boolean) =>
    setActiveView((v) => (v ? { ...v, tree: setExpandedBelow(v.tree, id, expand) } : v));

  const chooseFolder = async () => {
    if (!activeProject) return;
    const chosen = await selectWorkspaceFolder();
    if (chosen) setWorkspacePath(chosen);
  };

  // ---- the tree of the active tab ----
  const treeFor = (which: 'repo' | 'workspace') => {
    const v = which === 'repo' ? repoView : wsView;
    const nodes = which === 'repo' ? repoView?.tree : wsShownTree;
    if (!v || !nodes) return null;
    const setV = which === 'repo' ? setRepoView : setWsView;
    return (
      <FileTree
        nodes={nodes}
        setNodes={(next) => setV((s) => (s ? { ...s, tree: typeof next === 'function' ? next(s.tree) : next } : s))}
        mode={which}
        selectedIds={v.selectedIds}
        anchorId={v.anchorId}
        onSelect={(selectedIds, anchorId) => setV((s) => (s ? { ...s, selectedIds, anchorId } : s))}
        sort={v.sort}
        onSort={(sort) => setV((s) => (s ? { ...s, sort } : s))}
        scrollTop={v.scrollTop}
        onScroll={(scrollTop) => setV((s) => (s && s.scrollTop !== scrollTop ? { ...s, scrollTop } : s))}
        visible
        rootId={which === 'repo' ? repoRootId : wsRootId}
        statuses={which === 'repo' ? repoStatuses : statuses}
        onStatusClick={(descriptor) =>
          descriptor.kind === 'unreadable'
            ? repo.setDialog({ type: 'info', icon: descriptor.icon, color: descriptor.color, title: descriptor.title, text: descriptor.text })
            : repo.showStatusInfo({ ...descriptor, kind: descriptor.kind })
        }
        onFolderTallyClick={onTallyClick}
        pulsePaths={repo.pulse}
        deletedFolders={which === 'repo' ? repo.deletedFolders : null}
        onContextMenuRow={(event: MouseEvent, node) => setMenu({ x: event.clientX, y: event.clientY, node })}
        onContextMenuEmpty={(event: MouseEvent, { selectAll }) => setMenu({ x: event.clientX, y: event.clientY, empty: true, selectAll })}
        onOpenFile={(node) => {
          const local = desktop ? localPathOf(node) : null;
          if (local) void openPath(local);
        }}
        dropTargetId={which === 'workspace' ? (dropTarget?.id ?? null) : null}
        versionFractionOf={which === 'repo' ? repoFraction : wsFraction}
        onVisiblePathsChange={counts.onVisiblePathsChange}
      />
    );
  };

  let body;
  if (tab === 'repo') {
    const retryDepot = (
      <button type="button" className="workspace-tree-action" onClick={() => void refreshDepotTree()}>
        <img src={iconPath('refresh')} alt="" />
        Retry
      </button>
    );
    const tree = treeFor('repo');
    if (tree && depotError) {
      // The last tree stays usable; the failed refresh is said above it.
      body = (
        <>
          <div className="depot-error-bar">
            <span>{depotError}</span>
            {retryDepot}
          </div>
          {tree}
        </>
      );
    } else if (depotError) {
      body = (
        <div className="workspace-tree-notice">
          <div>{depotError}</div>
          {retryDepot}
        </div>
      );
    } else {
      body = tree ?? <div className="workspace-tree-notice">Loading server file tree…</div>;
    }
  } else if (!folder) {
    body = (
      <div className="workspace-tree-notice">
        <div>No workspace folder is set for this server.</div>
        {desktop ? (
          <button type="button" className="workspace-tree-action" onClick={() => void chooseFolder()}>
            <img src={iconPath('folder')} alt="" />
            Choose Workspace Folder…
          </button>
        ) : (
          <div className="workspace-tree-subnote">Set one from the Connections window (desktop app only).</div>
        )}
      </div>
    );
  } else if (readState.kind === 'error' && !wsView) {
    body = (
      <div className="workspace-tree-notice">
        <div>{readState.error}</div>
        <button type="button" className="workspace-tree-action" onClick={() => void reloadWorkspace()}>
          <img src={iconPath('refresh')} alt="" />
          Retry
        </button>
      </div>
    );
  } else {
    body = treeFor('workspace') ?? <div className="workspace-tree-notice">{`Reading ${folder}…`}</div>;
  }

  const toolbarButtons: { key: ActionKey; label: string; icon: string; flag: keyof ActionFlags }[] = [
    { key: 'refresh', label: 'Refresh', icon: iconPath('refresh'), flag: 'refresh' },
    { key: 'pull', label: 'Pull Latest', icon: iconPath('pull'), flag: 'pull' },
    { key: 'submit', label: 'Submit', icon: iconPath('submit'), flag: 'submit' },
    { key: 'checkout', label: 'Checkout', icon: iconPath('checkout'), flag: 'checkout' },
    { key: 'add', label: addLabel, icon: addIcon, flag: 'addNew' },
    { key: 'delete', label: 'Delete', icon: iconPath('delete'), flag: 'delete' },
    { key: 'revert', label: 'Revert', icon: iconPath('revert'), flag: 'revert' },
  ];

  return (
    <div className="repo-panel">
      <div className="panel-tabs" role="tablist">
        {(['repo', 'workspace'] as const).map((which) => (
          <button
            key={which}
            type="button"
            role="tab"
            aria-selected={tab === which}
            className={`panel-tab${tab === which ? ' panel-tab--active' : ''}`}
            onClick={() => view.setTab(which)}
          >
            <img className={`tab-icon tab-icon--${which}`} src={iconPath(which === 'repo' ? 'repo' : 'workspace')} alt="" />
            {which === 'repo' ? 'Server' : 'Workspace'}
          </button>
        ))}
      </div>
      <div className="path-bar">
        <input
          className="path-bar-input"
          readOnly
          value={tab === 'repo' ? (projectName ?? 'No project selected') : folder || 'Select a workspace folder'}
        />
        {tab === 'workspace' && desktop ? (
          <button type="button" className="path-bar-btn" title="Choose workspace folder" onClick={() => void chooseFolder()}>
            <img src={iconPath('folder')} alt="" />
          </button>
        ) : null}
        {tab === 'repo' ? (
          <button type="button" className="path-bar-btn" title="Choose project" onClick={() => view.openModal('connections')}>
            <img src={iconPath('globe')} alt="" />
          </button>
        ) : null}
      </div>
      <div className="toolbar-wrap">
        <div className={`toolbar${progress ? ' toolbar--busy' : ''}`}>
          {toolbarButtons.map((b) => {
            const on = flags[b.flag];
            return (
              <button
                key={b.key}
                type="button"
                className={`toolbar-btn${on ? '' : ' toolbar-btn--disabled'}`}
                aria-disabled={on ? undefined : true}
                onClick={() => runAction(b.key)}
              >
                <img src={b.icon} alt="" />
                {b.label}
              </button>
            );
          })}
          {progress ? <ProgressLine className="toolbar-progress" text={progress} /> : null}
        </div>
      </div>
      {body}
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(null)} /> : null}
      {prompt ? (
        <PromptDialog
          icon={iconPath('folder')}
          title="New Folder"
          text={`Create a folder in ${prompt.label}.`}
          label="Folder name"
          confirmLabel="Create"
          validate={(value) => folderNameError(value, childNames(prompt.parent))}
          onCancel={() => setPrompt(null)}
          onSubmit={async (name) => {
            const relPath = prompt.parent ? `${prompt.parent}/${name}` : name;
            const answer = await createWorkspaceFolder({ folderPath: folder, relPath });
            if (!answer || answer.ok !== true) return { ok: false, error: answer?.error || 'Could not create the folder.' };
            setPrompt(null);
            setReveal({ folder, path: relPath });
            void reloadWorkspace();
            return { ok: true };
          }}
        />
      ) : null}
      <DialogSlot request={repo.dialog} onClose={() => repo.setDialog(null)} />
      {submit ? (
        <SubmitDialog
          items={submit.items}
          folders={submit.folders}
          nextRevision={repo.nextRevision}
          busy={repo.busy}
          progress={progress}
          onSubmit={(items, folders, description) => repo.performSubmit(items, folders, description)}
          onClose={() => setSubmit(null)}
        />
      ) : null}
    </div>
  );
}
