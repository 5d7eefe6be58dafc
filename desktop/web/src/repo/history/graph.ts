// A file's revision graph: one node per distinct content, a branch wherever new content follows a
// return to earlier content, laid out as a tidy tree; plus the card and edge geometry the view
// draws and the zoom arithmetic of its wheel.
import type { FileHistoryEntry } from './types';

export const DELETED_KEY = ' deleted';

export interface RevisionNode {
  version: number;
  key: string;
  depth: number;
  firstRevision: number;
  change: string;
  author: string;
  date: string;
  description: string;
  parent: number | null;
  children: number[];
  isCurrent: boolean;
  isLocal: boolean;
  isDead: boolean;
  x: number;
  y: number;
}

export interface RevisionGraph {
  nodes: RevisionNode[];
  currentVersion: number | null;
  localVersion: number | null;
}

export const CARD_WIDTH = 176;
export const CARD_HEIGHT = 118;
export const COLUMN = CARD_WIDTH + 36;
export const LEVEL = CARD_HEIGHT + 48;
export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 2.5;
const CORNER = 10;

function contentKey(entry: FileHistoryEntry): string {
  return entry.change === 'deleted' ? DELETED_KEY : (entry.hash ?? DELETED_KEY);
}

// `entries` in ascending revision order.
export function buildRevisionGraph(
  entries: FileHistoryEntry[],
  { serverHeadHash = null, syncedHash = null }: { serverHeadHash?: string | null; syncedHash?: string | null } = {},
): RevisionGraph {
  const nodes: RevisionNode[] = [];
  const byKey = new Map<string, RevisionNode>();
  let previous: RevisionNode | null = null;
  for (const entry of entries) {
    const key = contentKey(entry);
    let node = byKey.get(key);
    if (!node) {
      node = {
        version: nodes.length + 1,
        key,
        depth: previous ? previous.depth + 1 : 0,
        firstRevision: entry.revision,
        change: entry.change,
        author: entry.author,
        date: entry.date,
        description: entry.description,
        parent: previous ? previous.version : null,
        children: [],
        isCurrent: false,
        isLocal: false,
        isDead: false,
        x: 0,
        y: 0,
      };
      previous?.children.push(node.version);
      nodes.push(node);
      byKey.set(key, node);
    }
    previous = node;
  }

  const current = byKey.get(serverHeadHash ?? DELETED_KEY) ?? null;
  const local = syncedHash === null ? null : (byKey.get(syncedHash) ?? null);
  if (current) {
    current.isCurrent = true;
    const alive = new Set<number>();
    for (let n: RevisionNode | undefined = current; n; n = n.parent === null ? undefined : nodes[n.parent - 1]) {
      alive.add(n.version);
    }
    for (const n of nodes) n.isDead = !alive.has(n.version);
  }
  if (local) local.isLocal = true;
  return { nodes, currentVersion: current?.version ?? null, localVersion: local?.version ?? null };
}

// Sets x (leaf columns, possibly fractional) and y (level) on every node; answers the same list.
export function layoutRevisionGraph(nodes: RevisionNode[]): RevisionNode[] {
  if (nodes.length === 0) return nodes;
  const byVersion = new Map(nodes.map((n) => [n.version, n]));
  const widths = new Map<number, number>();
  // Children always have higher versions than their parent, so one backward pass sizes the tree.
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i]!;
    widths.set(n.version, n.children.length === 0 ? 1 : n.children.reduce((sum, c) => sum + (widths.get(c) ?? 1), 0));
  }
  // Iterative placement, so a long history cannot overflow the stack.
  const stack: { node: RevisionNode; offset: number; level: number; visited: boolean }[] = [
    { node: nodes[0]!, offset: 0, level: 0, visited: false },
  ];
  while (stack.length > 0) {
    const item = stack.pop()!;
    const { node, level } = item;
    node.y = level;
    const kids = node.children.map((c) => byVersion.get(c)).filter((c): c is RevisionNode => !!c);
    if (kids.length === 0) {
      node.x = item.offset;
      continue;
    }
    if (item.visited) {
      node.x = (kids[0]!.x + kids[kids.length - 1]!.x) / 2;
      continue;
    }
    stack.push({ ...item, visited: true });
    let offset = item.offset;
    const placed = kids.map((kid) => {
      const at = { node: kid, offset, level: level + 1, visited: false };
      offset += widths.get(kid.version) ?? 1;
      return at;
    });
    for (let i = placed.length - 1; i >= 0; i--) stack.push(placed[i]!);
  }
  return nodes;
}

export function versionFraction(
  entries: FileHistoryEntry[] | null | undefined,
  serverHeadHash: string | null,
  syncedHash: string | null,
): { your: number; server: number } | null {
  if (!entries || entries.length === 0) return null;
  const graph = buildRevisionGraph(entries, { serverHeadHash, syncedHash });
  if (graph.currentVersion === null || graph.localVersion === null) return null;
  const current = graph.nodes[graph.currentVersion - 1]!;
  const local = graph.nodes[graph.localVersion - 1]!;
  return { your: local.depth + 1, server: current.depth + 1 };
}

export function cardLeft(node: RevisionNode): number {
  return node.x * COLUMN;
}

export function cardTop(node: RevisionNode): number {
  return node.y * LEVEL;
}

export function surfaceSize(nodes: RevisionNode[]): { width: number; height: number } {
  const maxX = nodes.reduce((m, n) => Math.max(m, n.x), 0);
  const maxY = nodes.reduce((m, n) => Math.max(m, n.y), 0);
  return { width: maxX * COLUMN + CARD_WIDTH, height: maxY * LEVEL + CARD_HEIGHT };
}

// The path from the parent card's bottom centre to the child card's top centre: straight down when
// they share a column, else down, a rounded turn, across, a rounded turn, and down.
export function edgePath(parent: RevisionNode, child: RevisionNode): string {
  const x1 = parent.x * COLUMN + CARD_WIDTH / 2;
  const y1 = parent.y * LEVEL + CARD_HEIGHT;
  const x2 = child.x * COLUMN + CARD_WIDTH / 2;
  const y2 = child.y * LEVEL;
  if (x1 === x2) return `M ${x1} ${y1} L ${x2} ${y2}`;
  const m = (y1 + y2) / 2;
  const s = x2 > x1 ? 1 : -1;
  const r = Math.min(CORNER, Math.abs(x2 - x1) / 2, (y2 - y1) / 2);
  return [
    `M ${x1} ${y1}`,
    `L ${x1} ${m - r}`,
    `Q ${x1} ${m} ${x1 + s * r} ${m}`,
    `L ${x2 - s * r} ${m}`,
    `Q ${x2} ${m} ${x2} ${m + r}`,
    `L ${x2} ${y2}`,
  ].join(' ');
}

export interface GraphTransform {
  x: number;
  y: number;
  zoom: number;
}

// Zoom 1 with `node` in the middle of a view of the given size.
export function centredOn(node: RevisionNode | undefined, width: number, height: number): GraphTransform {
  if (!node) return { x: 0, y: 0, zoom: 1 };
  return {
    x: width / 2 - (cardLeft(node) + CARD_WIDTH / 2),
    y: height / 2 - (cardTop(node) + CARD_HEIGHT / 2),
    zoom: 1,
  };
}

// One wheel step, clamped, keeping the view's centre (cx, cy) where it is.
export function wheelZoom(view: GraphTransform, deltaY: number, cx: number, cy: number): GraphTransform {
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.zoom * Math.exp(-deltaY * 0.001)));
  const k = zoom / view.zoom;
  return { x: cx - (cx - view.x) * k, y: cy - (cy - view.y) * k, zoom };
}
