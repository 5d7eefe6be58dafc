// The view state the revision-control panels share: the Repository panel's active tab, each
// tree's selection, the hashes the History panel compares against, and the requests one panel
// sends another. Every request carries a number of its own kind, so a repeated request is new.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { PanelId } from '../shell/layout/layoutTree';
import type { TreeNode } from './treeModel';

export type RepoTab = 'workspace' | 'repo';
export type HistoryView = 'list' | 'graph';

export interface TreeSelection {
  selectedIds: Set<string>;
  tree: TreeNode[];
  anchorId: string | null;
}

export interface FileHashes {
  serverHashes: Map<string, string | null>;
  syncedHashes: Map<string, string | null>;
}

export interface HighlightRequest {
  paths: string[];
  seq: number;
}
export interface ListChangesRequest {
  seq: number;
}
export interface RollbackRequest {
  paths: string[];
  revision: number;
  seq: number;
}
export interface GraphViewRequest {
  path: string;
  seq: number;
}

export type OpenModal = (id: string) => void;

export interface FileTreeTabValue {
  tab: RepoTab;
  setTab(tab: RepoTab): void;
  repoSelection: TreeSelection;
  setRepoSelection(selection: TreeSelection): void;
  workspaceSelection: TreeSelection;
  setWorkspaceSelection(selection: TreeSelection): void;
  activeSelection: TreeSelection;
  fileHashes: FileHashes;
  setFileHashes(hashes: FileHashes): void;
  hasPendingChanges: boolean;
  setHasPendingChanges(pending: boolean): void;
  openModal: OpenModal;
  highlightRequest: HighlightRequest | null;
  requestHighlightFiles(paths: string[]): void;
  clearHighlightRequest(): void;
  listChangesRequest: ListChangesRequest | null;
  requestListChanges(): void;
  clearListChangesRequest(): void;
  rollbackRequest: RollbackRequest | null;
  requestRollback(paths: string[], revision: number): void;
  clearRollbackRequest(): void;
  historyView: HistoryView;
  setHistoryView(view: HistoryView): void;
  graphViewRequest: GraphViewRequest | null;
  requestGraphView(path: string): void;
  clearGraphViewRequest(): void;
}

export const EMPTY_SELECTION: TreeSelection = Object.freeze({ selectedIds: new Set<string>(), tree: [], anchorId: null });

export const FileTreeTabContext = createContext<FileTreeTabValue | null>(null);

export interface FileTreeTabProviderProps {
  toggleVisible(panelId: PanelId, visible: boolean): void;
  visibility: Partial<Record<PanelId, boolean>>;
  // Shows a panel that has no place on the active tab, on a tab that has one.
  showPanelElsewhere?(panelId: PanelId): void;
  loginSeq: number;
  openModal: OpenModal;
  children: ReactNode;
}

export function FileTreeTabProvider({
  toggleVisible,
  visibility,
  showPanelElsewhere,
  loginSeq,
  openModal,
  children,
}: FileTreeTabProviderProps) {
  const [tab, setTab] = useState<RepoTab>('workspace');
  const [repoSelection, setRepoSelection] = useState<TreeSelection>(EMPTY_SELECTION);
  const [workspaceSelection, setWorkspaceSelection] = useState<TreeSelection>(EMPTY_SELECTION);
  const [fileHashes, setFileHashes] = useState<FileHashes>(() => ({ serverHashes: new Map(), syncedHashes: new Map() }));
  const [hasPendingChanges, setHasPendingChanges] = useState(false);
  const [historyView, setHistoryView] = useState<HistoryView>('list');
  const [highlightRequest, setHighlightRequest] = useState<HighlightRequest | null>(null);
  const [listChangesRequest, setListChangesRequest] = useState<ListChangesRequest | null>(null);
  const [rollbackRequest, setRollbackRequest] = useState<RollbackRequest | null>(null);
  const [graphViewRequest, setGraphViewRequest] = useState<GraphViewRequest | null>(null);
  const counters = useRef({ highlight: 0, listChanges: 0, rollback: 0, graph: 0 });

  // The latest layout facts, read when a request is made.
  const layoutRef = useRef({ toggleVisible, visibility, showPanelElsewhere });
  layoutRef.current = { toggleVisible, visibility, showPanelElsewhere };
  const showPanel = useCallback((panelId: PanelId) => {
    const { toggleVisible: toggle, visibility: shown, showPanelElsewhere: elsewhere } = layoutRef.current;
    if (shown[panelId] === false) toggle(panelId, true);
    else if (shown[panelId] === undefined) elsewhere?.(panelId);
  }, []);

  useEffect(() => {
    setTab('workspace');
    setHistoryView('list');
    setRollbackRequest(null);
  }, [loginSeq]);

  const requestHighlightFiles = useCallback(
    (paths: string[]) => {
      showPanel('repo');
      setTab('repo');
      setHighlightRequest({ paths: [...paths], seq: ++counters.current.highlight });
    },
    [showPanel],
  );
  const requestListChanges = useCallback(() => setListChangesRequest({ seq: ++counters.current.listChanges }), []);
  const requestRollback = useCallback(
    (paths: string[], revision: number) => {
      showPanel('repo');
      setRollbackRequest({ paths: [...paths], revision, seq: ++counters.current.rollback });
    },
    [showPanel],
  );
  const requestGraphView = useCallback(
    (path: string) => {
      showPanel('history');
      setHistoryView('graph');
      setGraphViewRequest({ path, seq: ++counters.current.graph });
    },
    [showPanel],
  );
  const clearHighlightRequest = useCallback(() => setHighlightRequest(null), []);
  const clearListChangesRequest = useCallback(() => setListChangesRequest(null), []);
  // A rollback request is taken by a Repository panel in the commit that delivers it, or dropped:
  // kept, it would run whenever a panel opened next, in whatever project and session were current.
  const rollbackNow = useRef<RollbackRequest | null>(null);
  rollbackNow.current = rollbackRequest;
  const rollbackTaken = useRef(0);
  const clearRollbackRequest = useCallback(() => {
    const request = rollbackNow.current;
    if (request) rollbackTaken.current = Math.max(rollbackTaken.current, request.seq);
    setRollbackRequest(null);
  }, []);
  // The panels' effects of a commit run before this one.
  useEffect(() => {
    if (rollbackRequest && rollbackTaken.current < rollbackRequest.seq) setRollbackRequest(null);
  }, [rollbackRequest]);
  const clearGraphViewRequest = useCallback(() => setGraphViewRequest(null), []);

  const value = useMemo<FileTreeTabValue>(
    () => ({
      tab,
      setTab,
      repoSelection,
      setRepoSelection,
      workspaceSelection,
      setWorkspaceSelection,
      activeSelection: tab === 'repo' ? repoSelection : workspaceSelection,
      fileHashes,
      setFileHashes,
      hasPendingChanges,
      setHasPendingChanges,
      openModal,
      highlightRequest,
      requestHighlightFiles,
      clearHighlightRequest,
      listChangesRequest,
      requestListChanges,
      clearListChangesRequest,
      rollbackRequest,
      requestRollback,
      clearRollbackRequest,
      historyView,
      setHistoryView,
      graphViewRequest,
      requestGraphView,
      clearGraphViewRequest,
    }),
    [
      tab,
      repoSelection,
      workspaceSelection,
      fileHashes,
      hasPendingChanges,
      openModal,
      highlightRequest,
      requestHighlightFiles,
      clearHighlightRequest,
      listChangesRequest,
      requestListChanges,
      clearListChangesRequest,
      rollbackRequest,
      requestRollback,
      clearRollbackRequest,
      historyView,
      graphViewRequest,
      requestGraphView,
      clearGraphViewRequest,
    ],
  );

  return <FileTreeTabContext.Provider value={value}>{children}</FileTreeTabContext.Provider>;
}

export function useFileTreeTab(): FileTreeTabValue {
  const value = useContext(FileTreeTabContext);
  if (!value) throw new Error('useFileTreeTab must be used within FileTreeTabProvider');
  return value;
}
