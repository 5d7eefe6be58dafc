// Which paths a selection covers. A folder covers what lies below it, not the folder path itself;
// the root covers everything.
import type { ScopeNode, SelectionRecord, SelectionScope } from './types';

export const EMPTY_SCOPE: SelectionScope = { hasRoot: false, files: [], folders: [] };
export const WHOLE_SCOPE: SelectionScope = { hasRoot: true, files: [], folders: [] };

export function selectionScope(selection: SelectionRecord | null | undefined, rootId: string): SelectionScope {
  const tree = selection?.tree;
  const selected = selection?.selectedIds;
  if (!tree || !selected || selected.size === 0) return EMPTY_SCOPE;
  const scope: SelectionScope = { hasRoot: false, files: [], folders: [] };
  const stack: ScopeNode[] = [...tree].reverse();
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (selected.has(node.id)) {
      if (node.isRoot || node.id === rootId) scope.hasRoot = true;
      else {
        const path = node.id.startsWith(rootId) ? node.id.slice(rootId.length) : node.id;
        if (node.type === 'folder') scope.folders.push(path);
        else scope.files.push(path);
      }
    }
    const children = node.children;
    if (children) for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]!);
  }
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
