// The file-tree model on 10,000 and 100,000 files in folders of 100, against the same rows as a
// flat array.
import {
  buildRootTree,
  flattenVisible,
  formatModified,
  mergeTreeViewState,
  newTreeViewState,
  setExpandedBelow,
  sortTree,
  toggleFolder,
  type TreeViewState,
} from '../../desktop/web/src/repo/treeModel';
import { formatSize } from '../../desktop/web/src/shell/sizeText';
import { depotChildren, flatFiles, type FlatFile } from './data';
import { benchCase } from './harness';

const ROOT = 'Demo/';
const SORT = { column: 'name', direction: 'asc' } as const;

interface Rows {
  children: ReturnType<typeof depotChildren>;
  flat: FlatFile[];
}

const FILES = { sizes: [10_000, 100_000], unit: 'files' } as const;

function setupRows(files: number): Rows {
  const children = depotChildren(files / 100, 100);
  return { children, flat: flatFiles(children) };
}

// What a flat list view would do with the rows: texts formatted, sorted by name, mapped to rows.
function flatRows(flat: FlatFile[]) {
  const texts = flat.map((f) => ({ id: ROOT + f.path, name: f.name, key: f.name.toLowerCase(), size: formatSize(f.sizeBytes), modified: formatModified(f.modifiedMs) }));
  texts.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return texts.map((t, i) => ({ node: t, depth: i & 1 }));
}

benchCase<Rows>({
  name: 'tree: build, expand all, sort, flatten / flat rows formatted, sorted, mapped',
  goal: 2,
  ...FILES,
  setup: setupRows,
  measured: ({ children }) => {
    const tree = setExpandedBelow(buildRootTree(children, ROOT, 'Demo', Date.UTC(2026, 0, 1)), ROOT, true);
    return flattenVisible(sortTree(tree, SORT));
  },
  baseline: ({ flat }) => flatRows(flat),
});

interface Refresh {
  previous: TreeViewState;
  fresh: TreeViewState;
  flat: FlatFile[];
  expanded: Set<string>;
}

benchCase<Refresh>({
  name: 'tree: refresh (merge with 1,000 open folders, sort, flatten) / flat copy, sort, set lookup',
  goal: 2,
  ...FILES,
  setup: (files) => {
    const { children, flat } = setupRows(files);
    const built = buildRootTree(children, ROOT, 'Demo', 0);
    const previous = newTreeViewState(setExpandedBelow(built, ROOT, true), ROOT);
    const fresh = newTreeViewState(buildRootTree(children, ROOT, 'Demo', 0), ROOT);
    const expanded = new Set(children.map((c) => ROOT + c.name));
    return { previous, fresh, flat, expanded };
  },
  measured: ({ previous, fresh }) => {
    const merged = mergeTreeViewState(previous, fresh);
    return flattenVisible(sortTree(merged.tree, merged.sort));
  },
  baseline: ({ flat, expanded }) => {
    const copy = flat.slice();
    copy.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    return copy.filter((f) => expanded.has(ROOT + f.path.slice(0, f.path.indexOf('/'))));
  },
});

interface Toggle {
  tree: ReturnType<typeof buildRootTree>;
  folderId: string;
  flatRows: unknown[];
}

benchCase<Toggle>({
  name: 'tree: toggleFolder / one copy of the flat rows',
  goal: 0.1,
  ...FILES,
  repeat: 500,
  setup: (files) => {
    const { children, flat } = setupRows(files);
    const tree = setExpandedBelow(buildRootTree(children, ROOT, 'Demo', 0), ROOT, true);
    return { tree, folderId: ROOT + children[children.length >> 1]!.name, flatRows: flatRows(flat) };
  },
  measured: ({ tree, folderId }) => toggleFolder(tree, folderId),
  baseline: ({ flatRows: rows }) => rows.slice(),
});
