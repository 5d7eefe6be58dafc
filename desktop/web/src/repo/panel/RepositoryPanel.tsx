// The Repository panel: the Server and Workspace trees, the toolbar of repository actions with its
// progress line, the context menus, New Folder, drag-and-drop import, the actions' dialogs and the
// Submit dialog. The toolbar's state, the menus and the drop import are hooks of their own
// (useToolbarActions, useTreeMenus, useDropImport).
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { createWorkspaceFolder, nativeBridge, openPath, selectWorkspaceFolder } from '../../shell/bridge';
import { ContextMenu, PromptDialog } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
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
import type { Tally } from '../tree/tallies';
import { versionFraction } from '../history/graph';
import { DialogSlot } from '../sync';
import { useConnection, useFileTreeTab, useRepoActions, useServerData } from './deps';
import { folderLabel, folderNameError } from './folderName';
import { serverStatuses, withAncestors, withoutDeleted, withoutUnreadableDeletes } from './panelTrees';
import { ProgressLine } from './ProgressLine';
import { SubmitDialog } from './SubmitDialog';
import { useDropImport } from './useDropImport';
import { useRevisionCounts } from './useRevisionCounts';
import { useToolbarActions } from './useToolbarActions';
import { useTreeMenus } from './useTreeMenus';
import { useWorkspaceRead, type Listing } from './useWorkspaceRead';
import { registerWorkspaceReader } from '../sync/workspaceReaders';

const FOCUS_REFRESH_MS = 200;

function rootIdOf(folder: string): string {
  return folder.endsWith('/') ? folder : `${folder}/`;
}

interface QueuedRollback {
  paths: string[];
  revision: number;
  projectId: string | null;
  loginSeq: number;
}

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

  // ---- the toolbar: flags, progress, the queued action and the Submit dialog ----
  const transfer = repo.transfer;
  const toolbar = useToolbarActions(repo, readState.kind === 'loading');
  const { flags, progress, runAction, openSubmit } = toolbar;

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
  const dropTarget = useDropImport(desktop, { tab, folder, transfer, wsRootId, wsTree: wsView?.tree ?? null, setDialog: repo.setDialog, reload });

  // ---- per-node helpers ----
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

  const expandBelow = (id: string, expand: boolean) =>
    setActiveView((v) => (v ? { ...v, tree: setExpandedBelow(v.tree, id, expand) } : v));

  // ---- menus ----
  const { menu, setMenu, menuItems, localPathOf } = useTreeMenus({
    tab,
    folder,
    projectName,
    desktop,
    repoRootId,
    wsRootId,
    localFiles,
    selectedCount: activeView?.selectedIds.size ?? 0,
    toolbar,
    transferring: !!transfer,
    refresh: () => void repo.actions.refresh({ deliberate: true }),
    openNewFolder,
    expandBelow,
  });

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
          {toolbar.buttons.map((b) => {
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
      {toolbar.submit ? (
        <SubmitDialog
          items={toolbar.submit.items}
          folders={toolbar.submit.folders}
          nextRevision={repo.nextRevision}
          busy={repo.busy}
          progress={progress}
          onSubmit={(items, folders, description) => repo.performSubmit(items, folders, description)}
          onClose={toolbar.closeSubmit}
        />
      ) : null}
    </div>
  );
}
