// The tree model as the tree views use it: node records and the pure operations on node lists.
// Placeholder forms until the shared tree model lands; then this file only re-exports it.
export interface TreeNode {
  id: string;
  name: string;
  type: 'file' | 'folder';
  size: string;
  modified: string;
  isRoot?: boolean;
  expanded?: boolean;
  children?: TreeNode[];
  revisionCount?: number;
  unreadable?: boolean;
}

export type SortColumn = 'name' | 'status' | 'size' | 'modified';
export interface TreeSort {
  column: SortColumn;
  direction: 'asc' | 'desc';
}

export interface FlatRow {
  node: TreeNode;
  depth: number;
}

function parseSize(text: string): number {
  if (!text || text === '--') return 0;
  const match = /^\s*([0-9]+(?:\.[0-9]+)?)\s*(b|kb|mb|gb|tb)?\s*$/i.exec(text);
  if (!match) return 0;
  const rank = ['b', 'kb', 'mb', 'gb', 'tb'].indexOf((match[2] ?? 'b').toLowerCase());
  return Number(match[1]) * 1024 ** rank;
}

export function flattenVisible(nodes: TreeNode[]): FlatRow[] {
  const out: FlatRow[] = [];
  const walk = (list: TreeNode[], depth: number) => {
    for (const node of list) {
      out.push({ node, depth });
      if (node.type === 'folder' && node.expanded && node.children && node.children.length > 0) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return out;
}

export function sortTree(nodes: TreeNode[], sort: TreeSort, statusKeyOf?: (node: TreeNode) => string): TreeNode[] {
  const keys = new Map<string, string | number>();
  const keyOf = (node: TreeNode): string | number => {
    let key = keys.get(node.id);
    if (key !== undefined) return key;
    switch (sort.column) {
      case 'size':
        key = node.type === 'folder' ? -1 : parseSize(node.size);
        break;
      case 'status':
        key = (statusKeyOf ? statusKeyOf(node) : '').toLowerCase();
        break;
      case 'modified':
        key = node.modified.toLowerCase();
        break;
      default:
        key = node.name.toLowerCase();
    }
    keys.set(node.id, key);
    return key;
  };
  const sign = sort.direction === 'desc' ? -1 : 1;
  const level = (list: TreeNode[]): TreeNode[] =>
    list
      .map((node) => (node.children ? { ...node, children: level(node.children) } : node))
      .sort((a, b) => {
        const ka = keyOf(a);
        const kb = keyOf(b);
        return ka < kb ? -sign : ka > kb ? sign : 0;
      });
  return level(nodes);
}

export function visibleWindow(scrollTop: number, viewportHeight: number, rowCount: number, rowHeight: number, overscan: number) {
  return {
    start: Math.max(0, Math.floor(scrollTop / rowHeight) - overscan),
    end: Math.min(rowCount, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan),
  };
}

const prefixOf = (id: string) => (id.endsWith('/') ? id : `${id}/`);

function mapFolder(nodes: TreeNode[], id: string, edit: (node: TreeNode) => TreeNode): TreeNode[] {
  let changed = false;
  const out = nodes.map((node) => {
    if (node.id === id) {
      const next = edit(node);
      if (next !== node) changed = true;
      return next;
    }
    if (node.type === 'folder' && node.children && id.startsWith(prefixOf(node.id))) {
      const children = mapFolder(node.children, id, edit);
      if (children !== node.children) {
        changed = true;
        return { ...node, children };
      }
    }
    return node;
  });
  return changed ? out : nodes;
}

export function toggleFolder(nodes: TreeNode[], id: string): TreeNode[] {
  return mapFolder(nodes, id, (node) => (node.type === 'folder' ? { ...node, expanded: !node.expanded } : node));
}

export function setExpandedBelow(nodes: TreeNode[], id: string, expand: boolean): TreeNode[] {
  const all = (list: TreeNode[] | undefined): TreeNode[] | undefined =>
    list?.map((n) => (n.type === 'folder' ? { ...n, expanded: expand, children: all(n.children) } : n));
  return mapFolder(nodes, id, (node) =>
    node.type === 'folder' ? { ...node, expanded: expand ? true : node.expanded, children: all(node.children) } : node,
  );
}

export function findById(nodes: TreeNode[], id: string): TreeNode | null {
  for (const node of nodes) {
    if (node.id === id) return node;
    if (node.children) {
      const found = findById(node.children, id);
      if (found) return found;
    }
  }
  return null;
}

export function idsForPaths(nodes: TreeNode[], rootId: string, paths: string[]): string[] {
  return paths.map((p) => rootId + p).filter((id) => findById(nodes, id) !== null);
}

export function expandToReveal(nodes: TreeNode[], ids: string[]): TreeNode[] {
  const targets = new Set(ids);
  const walk = (list: TreeNode[]): [TreeNode[], boolean] => {
    let any = false;
    const out = list.map((node) => {
      let hit = targets.has(node.id);
      if (node.children) {
        const [children, below] = walk(node.children);
        if (below) {
          any = true;
          return { ...node, children, expanded: true };
        }
      }
      if (hit) any = true;
      hit = false;
      return node;
    });
    return [out, any];
  };
  return walk(nodes)[0];
}

export interface TreeViewState {
  tree: TreeNode[];
  selectedIds: Set<string>;
  anchorId: string | null;
  sort: TreeSort;
  scrollTop: number;
}

export interface SourceNode {
  name: string;
  type: string;
  sizeBytes?: number | null;
  modifiedMs?: number | null;
  children?: SourceNode[];
  unreadable?: boolean;
}

function two(n: number) {
  return String(n).padStart(2, '0');
}

export function formatModified(ms: number | null | undefined): string {
  if (!ms) return '--';
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '--';
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${shown} ${units[unit]}`;
}

export function buildTreeNode(source: SourceNode, rootId: string, parentPath: string): TreeNode {
  const path = parentPath ? `${parentPath}/${source.name}` : source.name;
  const folder = source.type === 'folder' || source.type === 'dir' || source.type === 'directory';
  const node: TreeNode = {
    id: rootId + path,
    name: source.name,
    type: folder ? 'folder' : 'file',
    size: folder ? '--' : formatSize(source.sizeBytes),
    modified: formatModified(source.modifiedMs),
  };
  if (folder) {
    node.expanded = false;
    node.children = (source.children ?? []).map((c) => buildTreeNode(c, rootId, path));
    if (source.unreadable === true) node.unreadable = true;
  }
  return node;
}

export function buildRootTree(children: SourceNode[], rootId: string, rootName: string, modifiedMs?: number | null): TreeNode[] {
  return [
    {
      id: rootId,
      name: rootName,
      type: 'folder',
      size: '--',
      modified: formatModified(modifiedMs),
      isRoot: true,
      expanded: true,
      children: children.map((c) => buildTreeNode(c, rootId, '')),
    },
  ];
}

export function newTreeViewState(tree: TreeNode[], rootId: string): TreeViewState {
  return {
    tree: structuredClone(tree),
    selectedIds: new Set([rootId]),
    anchorId: rootId,
    sort: { column: 'name', direction: 'asc' },
    scrollTop: 0,
  };
}

export function mergeTreeViewState(previous: TreeViewState | null | undefined, fresh: TreeViewState): TreeViewState {
  if (!previous) return fresh;
  const expanded = new Set<string>();
  const collect = (list: TreeNode[]) => {
    for (const n of list) {
      if (n.type === 'folder') {
        if (n.expanded) expanded.add(n.id);
        if (n.children) collect(n.children);
      }
    }
  };
  collect(previous.tree);
  const apply = (list: TreeNode[]): TreeNode[] =>
    list.map((n) =>
      n.type === 'folder' ? { ...n, expanded: expanded.has(n.id) ? true : n.expanded, children: n.children && apply(n.children) } : n,
    );
  return {
    tree: apply(fresh.tree),
    selectedIds: previous.selectedIds,
    anchorId: previous.anchorId,
    sort: previous.sort,
    scrollTop: previous.scrollTop,
  };
}

// A file's status as the trees show it (the status catalogue's descriptor).
export interface StatusDescriptor {
  kind: string;
  icon: string;
  color: 'orange' | 'pale-green' | 'red' | 'green' | 'grey';
  label: string;
  title: string;
  text: string;
}

export const folderDeleteDescriptor: StatusDescriptor = {
  kind: 'markedForDelete',
  icon: 'assets/delete.svg',
  color: 'red',
  label: 'Marked for delete',
  title: 'Folder has been marked for delete',
  text: 'This folder is in your changelist as a delete: it and everything inside it will be removed from the repository when you submit. The local copies have already been removed from your drive. Revert it to restore the folder and cancel the delete.',
};
