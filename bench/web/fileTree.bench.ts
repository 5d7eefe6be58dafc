// The file tree view and the Submit dialog on 10,000 and 100,000 files in folders of 100, against
// a plain list that flattens the same nodes and draws the same window of rows as one text each.
// The bench page lives outside the page's package, so React comes by path from its modules.
import { createElement as h, Fragment, useState, type ReactNode } from '../../desktop/web/node_modules/react';
import { flushSync } from '../../desktop/web/node_modules/react-dom';
import { createRoot, type Root } from '../../desktop/web/node_modules/react-dom/client';
import { FileTree } from '../../desktop/web/src/repo/tree/FileTree';
import { SubmitDialog } from '../../desktop/web/src/repo/panel/SubmitDialog';
import { TransferEstimator, estimateText, transferText } from '../../desktop/web/src/repo/panel/progress';
import { createTransferStore, useTransferStore } from '../../desktop/web/src/repo/sync/transferStore';
import { STATUS_CATALOGUE, type StatusDescriptor } from '../../desktop/web/src/repo/sync';
import {
  buildRootTree,
  flattenVisible,
  setExpandedBelow,
  visibleWindow,
  type TreeNode,
  type TreeSort,
} from '../../desktop/web/src/repo/treeModel';
import type { SubmitItem } from '../../desktop/web/src/repo/actions';
import '../../desktop/web/src/styles/base.css';
import '../../desktop/web/src/styles/views.css';
import { depotChildren, random } from './data';
import { benchCase } from './harness';

const ROOT = 'Demo/';
const HEIGHT = 600;
const BY_NAME: TreeSort = { column: 'name', direction: 'asc' };
const BY_STATUS: TreeSort = { column: 'status', direction: 'asc' };
const KINDS = ['modified', 'outdated', 'checkedOutByMe', 'notAdded', 'markedForAdd', 'lockedByOther'] as const;

// A fixed-height box in the page for one view.
function box(): HTMLDivElement {
  const el = document.createElement('div');
  el.style.cssText = `position:fixed;left:0;top:0;width:900px;height:${HEIGHT}px;display:flex;flex-direction:column;`;
  document.body.appendChild(el);
  return el;
}

// The plain list: flattens the nodes and draws the window's rows as one text each.
function PlainList({ nodes, top }: { nodes: TreeNode[]; top: number }) {
  const rows = flattenVisible(nodes);
  const { start, end } = visibleWindow(top, HEIGHT, rows.length, 22, 12);
  const out = [];
  for (let i = start; i < end; i++) out.push(h('div', { key: rows[i]!.node.id, style: { height: 22 } }, rows[i]!.node.name));
  return h('div', { style: { height: HEIGHT, overflow: 'auto' } }, h('div', { style: { paddingTop: start * 22, paddingBottom: (rows.length - end) * 22 } }, out));
}

function paths(nodes: TreeNode[]): string[] {
  return flattenVisible(setExpandedBelow(nodes, ROOT, true))
    .filter((r) => r.node.type === 'file')
    .map((r) => r.node.id.slice(ROOT.length));
}

// Status maps that take turns between two states 1,000 statuses apart. Each refresh gets a map
// it has not seen, as a new status answer brings one.
function statusMaps(tree: TreeNode[]): Map<string, StatusDescriptor>[] {
  const next = random(7);
  const all = paths(tree);
  const a = new Map<string, StatusDescriptor>();
  for (const p of all) a.set(p, STATUS_CATALOGUE[KINDS[Math.floor(next() * KINDS.length)]!]);
  const b = new Map(a);
  for (let i = 0; i < 1000; i++) {
    const p = all[Math.floor(next() * all.length)]!;
    b.set(p, STATUS_CATALOGUE[KINDS[(KINDS.indexOf(a.get(p)!.kind as (typeof KINDS)[number]) + 1) % KINDS.length]!]);
  }
  return Array.from({ length: 8 }, (_, i) => new Map(i % 2 === 0 ? a : b));
}

interface Mounted {
  files: number;
  expanded: TreeNode[];
  collapsed: TreeNode[];
  roots: { tree: Root | null; plain: Root | null };
  el: { tree: HTMLDivElement; plain: HTMLDivElement };
  maps: Map<string, StatusDescriptor>[];
  turn: number;
}

function tree(props: { nodes: TreeNode[]; sort?: TreeSort; statuses?: Map<string, StatusDescriptor> | null }) {
  return h(FileTree, {
    nodes: props.nodes,
    setNodes: () => {},
    mode: 'workspace',
    selectedIds: SELECTED,
    anchorId: ROOT,
    onSelect: () => {},
    sort: props.sort ?? BY_NAME,
    onSort: () => {},
    scrollTop: 0,
    onScroll: () => {},
    visible: true,
    rootId: ROOT,
    statuses: props.statuses ?? null,
  });
}
const SELECTED = new Set([ROOT]);

const FILES = { sizes: [10_000, 100_000], unit: 'files' } as const;
// One interaction at 100,000 files stays within this much main-thread time.
const BUDGET_MS = 100;

// The views of the case before, taken down before the next one mounts.
let previous: Mounted | null = null;

function setup(files: number): Mounted {
  previous?.roots.tree?.unmount();
  previous?.roots.plain?.unmount();
  document.body.replaceChildren();
  const collapsed = buildRootTree(depotChildren(files / 100, 100), ROOT, 'Demo', Date.UTC(2026, 0, 1));
  const expanded = setExpandedBelow(collapsed, ROOT, true);
  previous = {
    files,
    expanded,
    collapsed,
    roots: { tree: null, plain: null },
    el: { tree: box(), plain: box() },
    maps: [],
    turn: 0,
  };
  return previous;
}

function remount(m: Mounted, side: 'tree' | 'plain', element: ReactNode) {
  m.roots[side]?.unmount();
  const root = createRoot(m.el[side]);
  m.roots[side] = root;
  flushSync(() => root.render(element));
  return root;
}

const plainRender = (m: Mounted) => remount(m, 'plain', h(PlainList, { nodes: m.expanded, top: 0 }));

benchCase<Mounted>({
  name: 'file tree: first render, all expanded, by name / plain list render',
  goal: 3,
  ...FILES,
  budgetMs: BUDGET_MS,
  setup,
  measured: (m) => remount(m, 'tree', tree({ nodes: m.expanded })),
  baseline: plainRender,
});

// The plain list follows its own scroll position as the tree does.
function ScrollingPlain({ nodes }: { nodes: TreeNode[] }) {
  const [top, setTop] = useState(0);
  const rows = flattenVisible(nodes);
  const { start, end } = visibleWindow(top, HEIGHT, rows.length, 22, 12);
  const out = [];
  for (let i = start; i < end; i++) out.push(h('div', { key: rows[i]!.node.id, style: { height: 22 } }, rows[i]!.node.name));
  return h(
    'div',
    { className: 'plain-scroll', style: { height: HEIGHT, overflow: 'auto' }, onScroll: (e: { currentTarget: HTMLElement }) => setTop(e.currentTarget.scrollTop) },
    h('div', { style: { paddingTop: start * 22, paddingBottom: (rows.length - end) * 22 } }, out),
  );
}

function scrollSteps(el: HTMLElement) {
  for (let i = 0; i < 200; i++) {
    el.scrollTop += HEIGHT;
    flushSync(() => el.dispatchEvent(new Event('scroll')));
  }
  el.scrollTop = 0;
  flushSync(() => el.dispatchEvent(new Event('scroll')));
}

benchCase<Mounted>({
  name: 'file tree: 200 one-viewport scroll steps / the plain list’s',
  goal: 1.5,
  ...FILES,
  setup: (files) => {
    const m = setup(files);
    remount(m, 'tree', tree({ nodes: m.expanded }));
    remount(m, 'plain', h(ScrollingPlain, { nodes: m.expanded }));
    return m;
  },
  measured: (m) => scrollSteps(m.el.tree.querySelector<HTMLElement>('.file-tree-container')!),
  baseline: (m) => scrollSteps(m.el.plain.querySelector<HTMLElement>('.plain-scroll')!),
});

function refreshCase(sort: TreeSort, goal: number) {
  benchCase<Mounted>({
    name: `file tree: refresh changing 1,000 statuses, folders collapsed, by ${sort.column} / plain list render`,
    goal,
    ...FILES,
    budgetMs: BUDGET_MS,
    setup: (files) => {
      const m = setup(files);
      m.maps = statusMaps(m.collapsed);
      remount(m, 'tree', tree({ nodes: m.collapsed, sort, statuses: m.maps[0] }));
      return m;
    },
    measured: (m) => {
      m.turn = (m.turn + 1) % m.maps.length;
      flushSync(() => m.roots.tree!.render(tree({ nodes: m.collapsed, sort, statuses: m.maps[m.turn] })));
    },
    baseline: plainRender,
  });
}
refreshCase(BY_NAME, 1);
refreshCase(BY_STATUS, 3);

// The progress line as the panel draws it, fed by the transfer store.
function ProgressLine({ store }: { store: ReturnType<typeof createTransferStore> }) {
  const [estimator] = useState(() => new TransferEstimator());
  const { transfer } = useTransferStore(store);
  const seconds = estimator.update(transfer, performance.now());
  return h('div', { className: 'toolbar-progress-label' }, transfer ? transferText(transfer, seconds === null ? null : estimateText(seconds)) : '');
}

interface Progress extends Mounted {
  store: ReturnType<typeof createTransferStore>;
}

benchCase<Progress>({
  name: 'file tree: a pull progress event per file through the transfer store, tree mounted / plain list render',
  goal: 2,
  ...FILES,
  budgetMs: BUDGET_MS,
  setup: (files) => {
    const m = setup(files);
    const store = createTransferStore();
    remount(m, 'tree', h(Fragment, null, h(ProgressLine, { store }), tree({ nodes: m.expanded })));
    return { ...m, store };
  },
  measured: async (m) => {
    const total = m.files;
    m.store.update({ transfer: { kind: 'pull', path: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0 }, pullingPaths: [] });
    for (let i = 1; i <= total; i++) {
      m.store.progress({ kind: 'pull', path: `f/${i}.bin`, done: i, total, bytesDone: i * 1000, bytesTotal: total * 1000 });
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return m.el.tree.textContent?.length;
  },
  baseline: plainRender,
});

interface Submit extends Mounted {
  items: SubmitItem[];
}

benchCase<Submit>({
  name: 'file tree: opening the Submit dialog with an item per file / plain list render',
  goal: 1,
  ...FILES,
  budgetMs: BUDGET_MS,
  setup: (files) => {
    const m = setup(files);
    const items = paths(m.collapsed).map((path): SubmitItem => ({ path, change: 'added', needsCheckout: false }));
    return { ...m, items };
  },
  measured: (m) =>
    remount(
      m,
      'tree',
      h(SubmitDialog, { items: m.items, folders: [], nextRevision: 5, busy: false, onSubmit: async () => ({ ok: false }), onClose: () => {} }),
    ),
  baseline: plainRender,
});
