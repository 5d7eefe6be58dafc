// The workspace layouts and the active tab: loaded once, written back on every change, and the
// panel drag in progress.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  clampRatio,
  defaultLayout,
  insertPanel,
  isTab,
  loadActiveWorkspace,
  loadLayouts,
  panelVisibility,
  sanitizeLayout,
  saveActiveWorkspace,
  saveLayouts,
  setSplitRatio,
  tabShowing,
  togglePanel,
  type ChildKey,
  type DragState,
  type DropZone,
  type Layout,
  type Layouts,
  type PanelId,
  type WorkspaceTab,
} from './layoutTree';

export interface WorkspaceLayoutValue {
  activeWorkspace: WorkspaceTab;
  setActiveWorkspace(tab: string): void;
  layout: Layout;
  visibility: Partial<Record<PanelId, boolean>>;
  dragState: DragState | null;
  toggleVisible(panelId: PanelId, visible: boolean): void;
  // Shows a panel on the active tab, or on the first tab that has a place for it, which becomes
  // the active one.
  showPanel(panelId: PanelId): void;
  resetWindows(): void;
  resizeSplit(path: readonly ChildKey[], ratio: number): void;
  startDrag(panelId: PanelId, element: HTMLElement | null): void;
  updateDragZone(zone: DropZone | null): void;
  endDrag(): void;
}

export function useWorkspaceLayout(): WorkspaceLayoutValue {
  const [layouts, setLayouts] = useState<Layouts>(loadLayouts);
  const [activeWorkspace, setActive] = useState<WorkspaceTab>(loadActiveWorkspace);
  const [dragState, setDragState] = useState<DragState | null>(null);
  const activeRef = useRef(activeWorkspace);
  activeRef.current = activeWorkspace;
  const dragRef = useRef<DragState | null>(null);

  useEffect(() => saveLayouts(layouts), [layouts]);
  useEffect(() => saveActiveWorkspace(activeWorkspace), [activeWorkspace]);

  // Changes the active tab's layout; the result is sanitised for the tab.
  const change = useCallback((edit: (tree: Layout, tab: WorkspaceTab) => Layout) => {
    const tab = activeRef.current;
    setLayouts((previous) => {
      const current = previous[tab] ?? defaultLayout(tab);
      const next = edit(current, tab);
      if (next === current && previous[tab] === current) return previous;
      return { ...previous, [tab]: tab === 'time' ? null : sanitizeLayout(next, tab) };
    });
  }, []);

  const setActiveWorkspace = useCallback((tab: string) => {
    if (!isTab(tab)) return;
    setActive(tab);
    if (tab === 'time') return;
    setLayouts((previous) => (previous[tab] ? previous : { ...previous, [tab]: defaultLayout(tab) }));
  }, []);

  const toggleVisible = useCallback(
    (panelId: PanelId, visible: boolean) => change((tree, tab) => togglePanel(tree, panelId, visible, tab)),
    [change],
  );
  const showPanel = useCallback(
    (panelId: PanelId) => {
      const tab = tabShowing(panelId, activeRef.current);
      if (!tab) return;
      if (tab !== activeRef.current) {
        // The change below must land on the new tab, before the next render updates the ref.
        activeRef.current = tab;
        setActive(tab);
      }
      change((tree, t) => togglePanel(tree, panelId, true, t));
    },
    [change],
  );
  const resetWindows = useCallback(() => change((_tree, tab) => defaultLayout(tab)), [change]);
  const resizeSplit = useCallback(
    (path: readonly ChildKey[], ratio: number) => change((tree) => setSplitRatio(tree, path, clampRatio(ratio))),
    [change],
  );

  // The ref is the drag's truth, so a release right after a zone was entered sees that zone.
  const setDrag = useCallback((drag: DragState | null) => {
    dragRef.current = drag;
    setDragState(drag);
  }, []);
  const startDrag = useCallback(
    (panelId: PanelId, element: HTMLElement | null) => setDrag({ panelId, panelEl: element, activeZone: null }),
    [setDrag],
  );
  const updateDragZone = useCallback(
    (zone: DropZone | null) => {
      const drag = dragRef.current;
      if (drag) setDrag({ ...drag, activeZone: zone });
    },
    [setDrag],
  );
  const endDrag = useCallback(() => {
    const drag = dragRef.current;
    if (!drag) return;
    setDrag(null);
    const zone = drag.activeZone;
    if (zone && zone.targetId !== drag.panelId) {
      change((tree) => insertPanel(tree, zone.targetId, drag.panelId, zone.edge));
    }
  }, [change, setDrag]);

  const layout = activeWorkspace === 'time' ? null : (layouts[activeWorkspace] ?? null);
  const visibility = useMemo(() => panelVisibility(layout, activeWorkspace), [layout, activeWorkspace]);

  return {
    activeWorkspace,
    setActiveWorkspace,
    layout,
    visibility,
    dragState,
    toggleVisible,
    showPanel,
    resetWindows,
    resizeSplit,
    startDrag,
    updateDragZone,
    endDrag,
  };
}
