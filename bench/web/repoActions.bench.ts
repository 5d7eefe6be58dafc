// Select-all on 10,000 and 100,000 files in folders of 100: the selection scope, the action sets, the submit
// items and the flags, against one pass over the paths testing a Set.
import { actionSets } from '../../desktop/web/src/repo/actions/actionSets';
import { idleFlags } from '../../desktop/web/src/repo/actions/flags';
import { selectionScope } from '../../desktop/web/src/repo/actions/scope';
import { submitItems } from '../../desktop/web/src/repo/actions/submitItems';
import type { ScopeNode, SelectionRecord, WorkspaceFacts } from '../../desktop/web/src/repo/actions/types';
import type { LocalFile, ServerFile } from '../../desktop/web/src/repo/sync';
import { depotChildren, flatFiles, random } from './data';
import { benchCase } from './harness';

const ROOT = '/work/Demo/';

interface SelectAll {
  selection: SelectionRecord;
  facts: WorkspaceFacts;
  paths: string[];
  selected: Set<string>;
}

function setup(files: number): SelectAll {
  const children = depotChildren(files / 100, 100);
  const flat = flatFiles(children);
  const next = random(3);
  const serverFiles = new Map<string, ServerFile>();
  const localFiles = new Map<string, LocalFile>();
  const manifest = new Map<string, string | null>();
  const statusOf = new Map<string, string>();
  for (const [i, f] of flat.entries()) {
    const hash = `h${i.toString(16).padStart(63, '0')}`;
    serverFiles.set(f.path, { hash, sizeBytes: f.sizeBytes, headRevision: 7 });
    // One file in a hundred edited here.
    const edited = next() < 0.01;
    localFiles.set(f.path, { hash: edited ? `${hash}e` : hash, writable: false, sizeBytes: f.sizeBytes });
    manifest.set(f.path, hash);
    if (edited) statusOf.set(f.path, 'modified');
  }
  const tree: ScopeNode[] = [
    {
      id: ROOT,
      type: 'folder',
      isRoot: true,
      children: children.map((folder) => ({
        id: ROOT + folder.name,
        type: 'folder',
        children: folder.children.map((file) => ({ id: `${ROOT}${folder.name}/${file.name}`, type: 'file' })),
      })),
    },
  ];
  const ids = new Set<string>([ROOT]);
  const walk = (nodes: readonly ScopeNode[]) => {
    for (const node of nodes) {
      ids.add(node.id);
      if (node.children) walk(node.children);
    }
  };
  walk(tree);
  return {
    selection: { selectedIds: ids, tree, anchorId: ROOT },
    facts: {
      serverFiles,
      localFiles,
      statusOf,
      locks: {},
      changelist: { add: new Set(), del: new Set(), delFolders: new Set() },
      manifest,
      me: { username: 'dev', deviceId: 'd1' },
    },
    paths: flat.map((f) => f.path),
    selected: new Set(flat.map((f) => f.path)),
  };
}

benchCase<SelectAll>({
  name: 'repo actions: select-all (scope, action sets, submit items, flags) / one pass testing a Set',
  goal: 3,
  sizes: [10_000, 100_000],
  unit: 'files',
  budgetMs: 100,
  setup,
  measured: ({ selection, facts }) => {
    const scope = selectionScope(selection, ROOT);
    const sets = actionSets(scope, facts);
    const items = submitItems(scope, facts);
    return idleFlags({ sets, submitItems: items, changelistReady: true, manifestReady: true });
  },
  baseline: ({ paths, selected }) => {
    let n = 0;
    for (const path of paths) if (selected.has(path)) n++;
    return n;
  },
});


