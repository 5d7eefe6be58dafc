// The workspace tabs, the panel table and the split-layout tree, without React. A layout is a
// binary tree: leaves are panels, splits divide their area in two at a ratio (the first child's
// share). Every operation answers a new tree and leaves its argument alone.
import { STORAGE_KEYS, readText, writeStored, writeText } from '../storage';

export const PANEL_IDS = ['repo', 'history', 'console', 'availability', 'members', 'server', 'users', 'devices'] as const;
export type PanelId = (typeof PANEL_IDS)[number];

export const TAB_IDS = ['revision', 'organization', 'time', 'administration'] as const;
export type WorkspaceTab = (typeof TAB_IDS)[number];

export type Gate = 'project' | 'server' | 'local';

export interface TabInfo {
  id: WorkspaceTab;
  panels: readonly PanelId[];
  gate: Gate;
}

// Menu order.
export const WORKSPACE_TABS: readonly TabInfo[] = [
  { id: 'revision', panels: ['repo', 'history', 'devices', 'console'], gate: 'project' },
  { id: 'organization', panels: ['availability', 'members', 'devices', 'history', 'console'], gate: 'server' },
  { id: 'time', panels: [], gate: 'local' },
  { id: 'administration', panels: ['server', 'users', 'devices', 'console'], gate: 'server' },
];

export interface PanelInfo {
  title: string;
  icon: string;
  iconClass: string | null;
}

export const PANEL_INFO: Readonly<Record<PanelId, PanelInfo>> = {
  repo: { title: 'Repository', icon: 'assets/disk.svg', iconClass: 'panel-icon--filetree' },
  history: { title: 'History', icon: 'assets/history.svg', iconClass: 'panel-icon--history' },
  console: { title: 'Console', icon: 'assets/console.svg', iconClass: null },
  availability: { title: 'Availability', icon: 'assets/calendar.svg', iconClass: 'panel-icon--availability' },
  members: { title: 'Members', icon: 'assets/organization.svg', iconClass: 'panel-icon--members' },
  server: { title: 'Server Management', icon: 'assets/servers.svg', iconClass: 'panel-icon--server' },
  users: { title: 'User Management', icon: 'assets/account.svg', iconClass: 'panel-icon--users' },
  devices: { title: 'Device Management', icon: 'assets/account.svg', iconClass: 'panel-icon--users' },
};

export type Direction = 'horizontal' | 'vertical';
export type ChildKey = 'first' | 'second';
export type Edge = 'top' | 'right' | 'bottom' | 'left';

export interface LeafNode {
  type: 'leaf';
  panelId: PanelId;
}

export interface SplitNode {
  type: 'split';
  direction: Direction;
  ratio: number;
  first: LayoutNode;
  second: LayoutNode;
}

export type LayoutNode = LeafNode | SplitNode;
export type Layout = LayoutNode | null;
export type Layouts = Partial<Record<WorkspaceTab, Layout>>;

export interface DropZone {
  targetId: PanelId;
  edge: Edge;
}

export interface DragState {
  panelId: PanelId;
  panelEl: HTMLElement | null;
  activeZone: DropZone | null;
}

export const MIN_RATIO = 0.15;
export const MAX_RATIO = 0.85;

export function isTab(value: unknown): value is WorkspaceTab {
  return typeof value === 'string' && (TAB_IDS as readonly string[]).includes(value);
}

export function isPanelId(value: unknown): value is PanelId {
  return typeof value === 'string' && (PANEL_IDS as readonly string[]).includes(value);
}

export function tabInfo(tab: string): TabInfo | null {
  return WORKSPACE_TABS.find((t) => t.id === tab) ?? null;
}

export function allowedPanels(tab: string): readonly PanelId[] {
  return tabInfo(tab)?.panels ?? [];
}

// Where a panel is shown on request: the active tab when it has a place there, else the first tab
// (in menu order) that has one; null when no tab does.
export function tabShowing(panelId: PanelId, active: string): WorkspaceTab | null {
  if (isTab(active) && allowedPanels(active).includes(panelId)) return active;
  return WORKSPACE_TABS.find((t) => t.panels.includes(panelId))?.id ?? null;
}

// Whether the tab's gate is closed. An unknown tab has the project gate.
export function isBlocked(tab: string, { loggedIn, projectReady }: { loggedIn: boolean; projectReady: boolean }): boolean {
  switch (tabInfo(tab)?.gate ?? 'project') {
    case 'local':
      return false;
    case 'server':
      return !loggedIn;
    default:
      return !projectReady;
  }
}

const leaf = (panelId: PanelId): LeafNode => ({ type: 'leaf', panelId });
const split = (direction: Direction, ratio: number, first: LayoutNode, second: LayoutNode): SplitNode => ({
  type: 'split',
  direction,
  ratio,
  first,
  second,
});

export function defaultLayout(tab: string): Layout {
  switch (tab) {
    case 'time':
      return null;
    case 'organization':
      return split('horizontal', 0.86, leaf('availability'), leaf('members'));
    case 'administration':
      return split(
        'vertical',
        0.8,
        split('horizontal', 0.58, leaf('server'), split('vertical', 0.5, leaf('users'), leaf('devices'))),
        leaf('console'),
      );
    default:
      return split('horizontal', 0.75, leaf('repo'), leaf('history'));
  }
}

export function findPanel(
  tree: Layout,
  panelId: string,
): { node: LeafNode; parent: SplitNode | null; childKey: ChildKey | null } | null {
  const walk = (node: LayoutNode, parent: SplitNode | null, childKey: ChildKey | null): ReturnType<typeof findPanel> => {
    if (node.type === 'leaf') return node.panelId === panelId ? { node, parent, childKey } : null;
    return walk(node.first, node, 'first') ?? walk(node.second, node, 'second');
  };
  return tree ? walk(tree, null, null) : null;
}

// Keeps the leaves `keep` accepts; a split that loses a child gives way to the other one.
function filterLeaves(tree: Layout, keep: (leaf: LeafNode) => boolean): Layout {
  if (!tree) return null;
  if (tree.type === 'leaf') return keep(tree) ? { ...tree } : null;
  const first = filterLeaves(tree.first, keep);
  const second = filterLeaves(tree.second, keep);
  if (first && second) return { ...tree, first, second };
  return first ?? second;
}

export function removePanel(tree: Layout, panelId: string): Layout {
  return filterLeaves(tree, (l) => l.panelId !== panelId);
}

export function panelIds(tree: Layout): PanelId[] {
  const ids: PanelId[] = [];
  const walk = (node: LayoutNode) => {
    if (node.type === 'leaf') ids.push(node.panelId);
    else {
      walk(node.first);
      walk(node.second);
    }
  };
  if (tree) walk(tree);
  return ids;
}

export function insertPanel(tree: Layout, targetId: string, panelId: PanelId, edge: Edge): Layout {
  if (targetId === panelId) return tree;
  const rest = removePanel(tree, panelId);
  if (!rest || !findPanel(rest, targetId)) return tree;
  const moved = leaf(panelId);
  const direction: Direction = edge === 'left' || edge === 'right' ? 'horizontal' : 'vertical';
  const movedFirst = edge === 'left' || edge === 'top';
  const place = (node: LayoutNode): LayoutNode => {
    if (node.type === 'leaf') {
      if (node.panelId !== targetId) return node;
      return movedFirst ? split(direction, 0.5, moved, node) : split(direction, 0.5, node, moved);
    }
    return { ...node, first: place(node.first), second: place(node.second) };
  };
  return place(rest);
}

// The panel with the largest area; on an exact tie the one reached through more second children,
// then the deeper one.
export function largestPanel(tree: Layout): PanelId | null {
  let best: { id: PanelId; area: number; score: number } | null = null;
  const walk = (node: LayoutNode, area: number, seconds: number, depth: number) => {
    if (node.type === 'leaf') {
      const score = seconds * 1000 + depth;
      if (!best || area > best.area || (area === best.area && score > best.score)) best = { id: node.panelId, area, score };
      return;
    }
    walk(node.first, area * node.ratio, seconds, depth + 1);
    walk(node.second, area * (1 - node.ratio), seconds + 1, depth + 1);
  };
  if (tree) walk(tree, 1, 0, 0);
  return (best as { id: PanelId } | null)?.id ?? null;
}

export function panelVisibility(tree: Layout, tab: string): Partial<Record<PanelId, boolean>> {
  const shown = new Set(panelIds(tree));
  const visibility: Partial<Record<PanelId, boolean>> = {};
  for (const id of allowedPanels(tab)) visibility[id] = shown.has(id);
  return visibility;
}

export function togglePanel(tree: Layout, panelId: PanelId, visible: boolean, tab: string): Layout {
  if (!tree) return defaultLayout(tab);
  const present = findPanel(tree, panelId) !== null;
  if (present === visible) return tree;
  if (visible) {
    const target = largestPanel(tree);
    return target ? insertPanel(tree, target, panelId, 'bottom') : leaf(panelId);
  }
  if (panelIds(tree).length <= 1) return tree;
  return removePanel(tree, panelId);
}

export function setSplitRatio(tree: Layout, path: readonly ChildKey[], ratio: number): Layout {
  const walk = (node: LayoutNode | null, at: number): LayoutNode | null => {
    if (!node || node.type !== 'split') return null;
    if (at === path.length) return { ...node, ratio };
    const key = path[at]!;
    const child = walk(node[key], at + 1);
    return child ? { ...node, [key]: child } : null;
  };
  return walk(tree, 0) ?? tree;
}

export function clampRatio(ratio: number): number {
  if (!Number.isFinite(ratio)) return 0.5;
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

// Panels not allowed in the tab and repeats of a panel go; nothing left gives the default.
export function sanitizeLayout(tree: Layout, tab: string): Layout {
  if (!tree) return defaultLayout(tab);
  const allowed = new Set<string>(allowedPanels(tab));
  const seen = new Set<string>();
  const kept = filterLeaves(tree, (l) => {
    if (!allowed.has(l.panelId) || seen.has(l.panelId)) return false;
    seen.add(l.panelId);
    return true;
  });
  return kept ?? defaultLayout(tab);
}

// A stored node read field by field: a leaf of a known panel, or a split with a known direction
// (a ratio outside 0..1 becomes 0.5). Anything else is dropped, and a split left with one child
// gives way to it.
export function readStoredNode(value: unknown): Layout {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const node = value as Record<string, unknown>;
  if (node.type === 'leaf') return isPanelId(node.panelId) ? leaf(node.panelId) : null;
  if (node.type !== 'split' || (node.direction !== 'horizontal' && node.direction !== 'vertical')) return null;
  const first = readStoredNode(node.first);
  const second = readStoredNode(node.second);
  if (!first || !second) return first ?? second;
  const ratio = typeof node.ratio === 'number' && node.ratio > 0 && node.ratio < 1 ? node.ratio : 0.5;
  return split(node.direction, ratio, first, second);
}

export function loadLayouts(): Layouts {
  let stored: Record<string, unknown> | null = null;
  const text = readText(STORAGE_KEYS.layout);
  if (text) {
    try {
      const value: unknown = JSON.parse(text);
      if (typeof value === 'object' && value !== null && !Array.isArray(value) && !Object.hasOwn(value, 'type')) {
        stored = value as Record<string, unknown>;
      }
    } catch {
      stored = null;
    }
  }
  const layouts: Layouts = {};
  for (const tab of TAB_IDS) {
    if (tab === 'time') {
      layouts.time = null;
      continue;
    }
    const raw = stored && Object.hasOwn(stored, tab) ? readStoredNode(stored[tab]) : null;
    layouts[tab] = sanitizeLayout(raw, tab);
  }
  return layouts;
}

export function saveLayouts(layouts: Layouts): void {
  writeStored(STORAGE_KEYS.layout, layouts);
}

export function loadActiveWorkspace(): WorkspaceTab {
  const text = readText(STORAGE_KEYS.activeWorkspace);
  return isTab(text) ? text : 'revision';
}

export function saveActiveWorkspace(tab: WorkspaceTab): void {
  writeText(STORAGE_KEYS.activeWorkspace, tab);
}
