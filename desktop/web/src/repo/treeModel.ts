// The file-tree model that the Server and Workspace trees are built from: node records, their size
// and time texts, and pure operations on node lists. Every operation answers new lists and new
// nodes along the path it changed and shares the rest, so memoised rows keep their identity.
//
// A node's id is the root id followed by its path below the root ("Demo/" + "src/main.c"); the root
// id ends with "/", so a folder's descendants are exactly the ids that start with its id and "/".
import { formatSize, parseSize } from '../shell/sizeText';

// One entry of a depot tree answer or of a workspace listing, as far as the page reads it.
export interface SourceNode {
  name?: unknown;
  type?: unknown;
  sizeBytes?: unknown;
  modifiedMs?: unknown;
  children?: unknown;
  revisionCount?: unknown;
  unreadable?: unknown;
}

export type NodeType = 'file' | 'folder';

export interface TreeNode {
  id: string;
  name: string;
  type: NodeType;
  size: string;
  modified: string;
  isRoot?: boolean;
  expanded?: boolean;
  children?: TreeNode[];
  revisionCount?: number;
  // A folder the workspace listing could not read: its files are unknown, not absent.
  unreadable?: boolean;
}

export interface FlatRow {
  node: TreeNode;
  depth: number;
}

export type SortColumn = 'name' | 'status' | 'size' | 'modified';
export type SortDirection = 'asc' | 'desc';

export interface TreeSort {
  column: SortColumn;
  direction: SortDirection;
}

export type StatusKeyOf = (node: TreeNode) => string | number;

export interface TreeViewState {
  tree: TreeNode[];
  selectedIds: Set<string>;
  anchorId: string | null;
  sort: TreeSort;
  scrollTop: number;
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

const pad = (n: number) => (n < 10 ? `0${n}` : String(n));

// Local date and time, "YYYY-MM-DD HH:MM".
export function formatModified(ms: number | null | undefined): string {
  if (!isNumber(ms) || ms === 0) return '--';
  const d = new Date(ms);
  const year = d.getFullYear();
  if (!Number.isFinite(year)) return '--';
  const y = String(year).padStart(4, '0');
  return `${y}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function childList(value: unknown): SourceNode[] {
  return Array.isArray(value) ? (value as SourceNode[]) : [];
}

export function buildTreeNode(source: SourceNode, rootId: string, parentPath: string): TreeNode {
  const name = typeof source.name === 'string' ? source.name : '';
  const path = parentPath ? `${parentPath}/${name}` : name;
  const folder = source.type === 'folder';
  const node: TreeNode = {
    id: rootId + path,
    name,
    type: folder ? 'folder' : 'file',
    size: folder ? '--' : formatSize(isNumber(source.sizeBytes) ? source.sizeBytes : null),
    modified: formatModified(isNumber(source.modifiedMs) ? source.modifiedMs : null),
  };
  if (isNumber(source.revisionCount) && source.revisionCount !== 0) node.revisionCount = source.revisionCount;
  if (folder) {
    node.expanded = false;
    if (source.unreadable === true) node.unreadable = true;
    node.children = childList(source.children).map((child) => buildTreeNode(child, rootId, path));
  }
  return node;
}

export function buildRootTree(
  children: unknown,
  rootId: string,
  rootName: string,
  modifiedMs: number | null | undefined,
): TreeNode[] {
  return [
    {
      id: rootId,
      name: rootName,
      type: 'folder',
      size: '--',
      modified: formatModified(modifiedMs),
      isRoot: true,
      expanded: true,
      children: childList(children).map((child) => buildTreeNode(child, rootId, '')),
    },
  ];
}

// Whether `target` is the folder `id` itself or lies below it (no text is built: this runs once
// per sibling on every toggle).
function withinFolder(id: string, target: string): boolean {
  if (target.length < id.length || !target.startsWith(id)) return false;
  return target.length === id.length || id.endsWith('/') || target.charCodeAt(id.length) === 47;
}

// The place of each id in a list, kept per list. Lists are never changed in place, and a copy that
// replaces one node with another of the same id keeps every id in its place, so it shares its
// original's places. A folder toggled again and again finds its way in one lookup per level.
const placesByList = new WeakMap<readonly TreeNode[], Map<string, number>>();

// The place of the node with `id` in `list`, or -1 when it holds none.
export function placeOfId(list: readonly TreeNode[], id: string): number {
  let places = placesByList.get(list);
  if (!places) {
    places = new Map();
    // The first of equal ids wins, as a walk through the list would find it.
    for (let i = list.length - 1; i >= 0; i--) places.set(list[i]!.id, i);
    placesByList.set(list, places);
  }
  return places.get(id) ?? -1;
}

// `list` with the node at `at` replaced by `node` (of the same id).
function replaceAt(list: TreeNode[], at: number, node: TreeNode): TreeNode[] {
  const copy = list.slice();
  copy[at] = node;
  const places = placesByList.get(list);
  if (places) placesByList.set(copy, places);
  return copy;
}

// Applies `change` to the node with `id`, copying the nodes on the way down; the same list when
// `change` answered the node unchanged or the id was not found. Below the top, the only child that
// can lead to `id` is the one whose id is `id` cut after the next path segment.
function updateNode(nodes: TreeNode[], id: string, change: (node: TreeNode) => TreeNode): TreeNode[] {
  // The top list is short (the root): any of its nodes may hold `id`.
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i]!;
    if (node.id !== id && !withinFolder(node.id, id)) continue;
    const next = updateBelow(node, id, change);
    return next === node ? nodes : replaceAt(nodes, i, next);
  }
  return nodes;
}

// `node` (which is `id` or holds it below) with `change` applied on the way to `id`.
function updateBelow(node: TreeNode, id: string, change: (node: TreeNode) => TreeNode): TreeNode {
  if (node.id === id) return change(node);
  const list = node.children;
  if (node.type !== 'folder' || !list) return node;
  const from = node.id.endsWith('/') ? node.id.length : node.id.length + 1;
  const slash = id.indexOf('/', from);
  const at = placeOfId(list, slash < 0 ? id : id.slice(0, slash));
  if (at < 0) return node;
  const child = list[at]!;
  const next = updateBelow(child, id, change);
  return next === child ? node : { ...node, children: replaceAt(list, at, next) };
}

export function toggleFolder(nodes: TreeNode[], id: string): TreeNode[] {
  return updateNode(nodes, id, (node) => (node.type === 'folder' ? { ...node, expanded: !node.expanded } : node));
}

function setAllExpanded(nodes: TreeNode[], expand: boolean): TreeNode[] {
  return nodes.map((node) =>
    node.type === 'folder'
      ? { ...node, expanded: expand, children: node.children ? setAllExpanded(node.children, expand) : node.children }
      : node,
  );
}

// Expands or collapses everything below a folder; the folder itself opens when expanding and keeps
// its state when collapsing.
export function setExpandedBelow(nodes: TreeNode[], id: string, expand: boolean): TreeNode[] {
  return updateNode(nodes, id, (node) => {
    if (node.type !== 'folder') return node;
    return {
      ...node,
      expanded: expand ? true : node.expanded,
      children: node.children ? setAllExpanded(node.children, expand) : node.children,
    };
  });
}

export function flattenVisible(nodes: TreeNode[]): FlatRow[] {
  const rows: FlatRow[] = [];
  const walk = (list: TreeNode[], depth: number) => {
    for (const node of list) {
      rows.push({ node, depth });
      if (node.expanded && node.children && node.children.length > 0) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

// A node's sort value for a column: the name or the modified text in lower case, -1 for a folder
// and the byte count of a file by size, and the Status column's key from `statusKeyOf`. Texts are
// compared by their UTF-16 code units, so the lower-cased name is the whole precomputed key.
export function sortValue(node: TreeNode, column: SortColumn, statusKeyOf?: StatusKeyOf): string | number {
  switch (column) {
    case 'size':
      return node.type === 'folder' ? -1 : parseSize(node.size);
    case 'modified':
      return node.modified.toLowerCase();
    case 'status': {
      const raw = statusKeyOf ? statusKeyOf(node) : '';
      return typeof raw === 'string' ? raw.toLowerCase() : raw;
    }
    default:
      return node.name.toLowerCase();
  }
}

// One level in display order: each node's value is worked out once, then a stable sort of the
// positions by value (a smaller value first ascending, last descending; equal values keep their
// order). Answers a new list of the same nodes.
export function sortLevel(list: readonly TreeNode[], direction: SortDirection, valueOf: (node: TreeNode) => string | number): TreeNode[] {
  const n = list.length;
  const values = new Array<string | number>(n);
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    values[i] = valueOf(list[i]!);
    order[i] = i;
  }
  const sign = direction === 'desc' ? -1 : 1;
  order.sort((a, b) => {
    const x = values[a]!;
    const y = values[b]!;
    if (x < y) return -sign;
    if (x > y) return sign;
    return a - b;
  });
  const out = new Array<TreeNode>(n);
  for (let i = 0; i < n; i++) out[i] = list[order[i]!]!;
  return out;
}

// Every level sorted with `sortLevel`, the root level included; folders and files are not
// separated. Each node's key is computed once, where its level is keyed.
export function sortTree(nodes: TreeNode[], sort: TreeSort, statusKeyOf?: StatusKeyOf): TreeNode[] {
  const valueOf = (node: TreeNode) => sortValue(node, sort.column, statusKeyOf);
  const sortAll = (list: TreeNode[]): TreeNode[] =>
    sortLevel(list, sort.direction, valueOf).map((node) =>
      node.type === 'folder' && node.children ? { ...node, children: sortAll(node.children) } : node,
    );
  return sortAll(nodes);
}

export function findById(nodes: TreeNode[], id: string): TreeNode | null {
  for (const node of nodes) {
    if (node.id === id) return node;
    if (node.children && withinFolder(node.id, id)) {
      const found = findById(node.children, id);
      if (found) return found;
    }
  }
  return null;
}

export function idsForPaths(nodes: TreeNode[], rootId: string, paths: readonly string[]): string[] {
  const ids: string[] = [];
  for (const path of paths) {
    const node = findById(nodes, rootId + path);
    if (node) ids.push(node.id);
  }
  return ids;
}

// Opens every folder that holds one of the ids somewhere below it. A target folder itself stays as
// it is unless another target lies below it. Answers a new list.
export function expandToReveal(nodes: TreeNode[], ids: Iterable<string>): TreeNode[] {
  const targets = new Set<string>();
  // Every id a target lies below, cut at each "/" (with and without it, as the root's id ends in one).
  const above = new Set<string>();
  for (const id of ids) {
    targets.add(id);
    for (let i = id.indexOf('/'); i >= 0 && i < id.length - 1; i = id.indexOf('/', i + 1)) {
      above.add(id.slice(0, i));
      above.add(id.slice(0, i + 1));
    }
  }
  const reveal = (list: TreeNode[]): { list: TreeNode[]; found: boolean } => {
    let found = false;
    let copy: TreeNode[] | null = null;
    for (let i = 0; i < list.length; i++) {
      const node = list[i]!;
      if (targets.has(node.id)) found = true;
      if (node.type !== 'folder' || !node.children || !above.has(node.id)) continue;
      const below = reveal(node.children);
      if (!below.found) continue;
      found = true;
      if (node.expanded && below.list === node.children) continue;
      copy ??= list.slice();
      copy[i] = { ...node, expanded: true, children: below.list };
    }
    return { list: copy ?? list, found };
  };
  const result = reveal(nodes).list;
  return result === nodes ? nodes.slice() : result;
}

export function visibleWindow(
  scrollTop: number,
  viewportHeight: number,
  rowCount: number,
  rowHeight: number,
  overscan: number,
): { start: number; end: number } {
  if (!(rowHeight > 0)) return { start: 0, end: rowCount };
  const start = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(rowCount, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan);
  return { start, end: Math.max(start, end) };
}

function deepCopy(nodes: TreeNode[]): TreeNode[] {
  return nodes.map((node) => (node.children ? { ...node, children: deepCopy(node.children) } : { ...node }));
}

export function newTreeViewState(tree: TreeNode[], rootId: string): TreeViewState {
  return {
    tree: deepCopy(tree),
    selectedIds: new Set([rootId]),
    anchorId: rootId,
    sort: { column: 'name', direction: 'asc' },
    scrollTop: 0,
  };
}

// The folders of a tree by their expanded state.
function folderStates(nodes: TreeNode[], into: Map<string, boolean>): Map<string, boolean> {
  for (const node of nodes) {
    if (node.type !== 'folder') continue;
    into.set(node.id, node.expanded === true);
    if (node.children) folderStates(node.children, into);
  }
  return into;
}

// A fresh tree under the previous view: folders the previous tree knew keep their open or closed
// state, new folders keep the fresh one; selection, anchor, sort and scroll stay. Selected ids
// that no longer exist stay in the set; their users ignore them.
export function mergeTreeViewState(previous: TreeViewState | null | undefined, fresh: TreeViewState): TreeViewState {
  if (!previous) return fresh;
  const states = folderStates(previous.tree, new Map());
  const apply = (list: TreeNode[]): TreeNode[] => {
    let copy: TreeNode[] | null = null;
    for (let i = 0; i < list.length; i++) {
      const node = list[i]!;
      if (node.type !== 'folder') continue;
      const known = states.get(node.id);
      const expanded = known === undefined ? node.expanded === true : known;
      const children = node.children ? apply(node.children) : node.children;
      if (expanded === (node.expanded === true) && children === node.children) continue;
      copy ??= list.slice();
      copy[i] = { ...node, expanded, children };
    }
    return copy ?? list;
  };
  return {
    tree: apply(fresh.tree),
    selectedIds: previous.selectedIds,
    anchorId: previous.anchorId,
    sort: previous.sort,
    scrollTop: previous.scrollTop,
  };
}
