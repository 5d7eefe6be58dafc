// Which paths a selection covers. A folder covers what lies below it, not the folder path itself;
// the root covers everything (and then no file is listed on its own; folders still are, for the
// delete sets).
import type { ScopeNode, SelectionRecord, SelectionScope } from './types';

export const EMPTY_SCOPE: SelectionScope = { hasRoot: false, files: [], folders: [] };
export const WHOLE_SCOPE: SelectionScope = { hasRoot: true, files: [], folders: [] };

export function selectionScope(selection: SelectionRecord | null | undefined, rootId: string): SelectionScope {
  const tree = selection?.tree;
  const selected = selection?.selectedIds;
  if (!tree || !selected || selected.size === 0) return EMPTY_SCOPE;
  const scope: SelectionScope = { hasRoot: false, files: [], folders: [] };
  const cut = rootId.length;
  // Depth-first, in tree order; trees are shallow, so the walk recurses.
  const walk = (nodes: readonly ScopeNode[]) => {
    for (const node of nodes) {
      const id = node.id;
      if (selected.has(id)) {
        if (node.isRoot || id === rootId) scope.hasRoot = true;
        else if (node.type === 'folder') scope.folders.push(id.startsWith(rootId) ? id.slice(cut) : id);
        // With the root selected every path is in scope: the files would only repeat the tree.
        else if (!scope.hasRoot) scope.files.push(id.startsWith(rootId) ? id.slice(cut) : id);
      }
      if (node.children) walk(node.children);
    }
  };
  walk(tree);
  return scope;
}

// A test for "is this path in scope", built once per scope: files and folders go into sets and a
// path's ancestors are looked up one by one.
export function scopeTest(scope: SelectionScope): (path: string) => boolean {
  if (scope.hasRoot) return () => true;
  if (scope.files.length === 0 && scope.folders.length === 0) return () => false;
  const files = new Set(scope.files);
  const folders = new Set(scope.folders);
  if (folders.size === 0) return (path) => files.has(path);
  return (path) => {
    if (files.has(path)) return true;
    for (let slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
      if (folders.has(path.slice(0, slash))) return true;
    }
    return false;
  };
}

export function inScope(scope: SelectionScope, path: string): boolean {
  return scopeTest(scope)(path);
}

// Every folder that holds the path, nearest first ("a/b/c.txt" → "a/b", "a").
export function* ancestorsOf(path: string): Generator<string> {
  for (let slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
    yield path.slice(0, slash);
  }
}

export function isAtOrUnder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}
