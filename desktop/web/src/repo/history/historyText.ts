// Small pure helpers of the History panel: text cuts, the path filter from a tree selection, the
// graph's file and the rollback confirmation's sentence.

// The first `limit` code points, trailing white space removed, and "…"; the text itself when short.
export function cutText(text: string, limit: number): { text: string; cut: boolean } {
  const points = Array.from(text);
  if (points.length <= limit) return { text, cut: false };
  return { text: `${points.slice(0, limit).join('').trimEnd()}…`, cut: true };
}

export const DESCRIPTION_LIMIT = 120;
export const CARD_NAME_LIMIT = 12;
export const FILTER_PATH_LIMIT = 50;

export interface TreeSelection {
  selectedIds: ReadonlySet<string>;
  tree: readonly { id: string }[] | null;
  anchorId: string | null;
}

// The selection's root id: the id of the tree's root node.
function rootIdOf(selection: TreeSelection): string | null {
  return selection.tree?.[0]?.id ?? null;
}

// Relative paths of the selected ids, or [] for no filter (nothing selected, or the root among them).
export function pathFilter(selection: TreeSelection | null): string[] {
  if (!selection) return [];
  const root = rootIdOf(selection);
  if (root === null || selection.selectedIds.size === 0) return [];
  if (selection.selectedIds.has(root)) return [];
  const paths: string[] = [];
  for (const id of selection.selectedIds) {
    if (paths.length === FILTER_PATH_LIMIT) break;
    if (id.startsWith(root)) paths.push(id.slice(root.length));
  }
  return paths;
}

interface NodeLike {
  id: string;
  type?: string;
  children?: readonly NodeLike[];
}

function findNode(nodes: readonly NodeLike[], id: string): NodeLike | null {
  const stack = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.id === id) return node;
    if (!node.children || !id.startsWith(node.id.endsWith('/') ? node.id : `${node.id}/`)) continue;
    // One push at a time: a folder of a few hundred thousand files would overflow an argument spread.
    for (const child of node.children) stack.push(child);
  }
  return null;
}

// The anchor's relative path when the anchor is a file of the selection's tree, else null.
export function anchorFile(selection: TreeSelection | null): string | null {
  if (!selection?.anchorId || !selection.tree) return null;
  const root = rootIdOf(selection);
  if (root === null || selection.anchorId === root || !selection.anchorId.startsWith(root)) return null;
  const node = findNode(selection.tree as readonly NodeLike[], selection.anchorId);
  return node && node.type === 'file' ? selection.anchorId.slice(root.length) : null;
}

export function revertSentence(selected: number, total: number, revision: number): string {
  const which = selected > 0 && selected < total ? 'the selected files' : 'these files';
  return ['Reverting will submit a new revision restoring', which, `to how they were at revision ${revision}.`].join(' ');
}
