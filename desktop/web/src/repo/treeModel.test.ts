import { describe, expect, test } from 'vitest';
import {
  buildRootTree,
  expandToReveal,
  findById,
  flattenVisible,
  formatModified,
  idsForPaths,
  mergeTreeViewState,
  newTreeViewState,
  setExpandedBelow,
  sortTree,
  toggleFolder,
  visibleWindow,
  type TreeNode,
} from './treeModel';

test.each([
  [0, '--'],
  [null, '--'],
  [Number.NaN, '--'],
  [Date.UTC(2026, 0, 5, 7, 3), '2026-01-05 07:03'],
  [Date.UTC(1999, 11, 31, 23, 59, 59), '1999-12-31 23:59'],
])('formatModified(%j) is %j (UTC)', (ms, text) => {
  expect(formatModified(ms)).toBe(text);
});

// Demo/
//   src/ (a.c 10 B, lib/ (b.c 2 KB))
//   Zeta.txt 1 KB
//   docs/ unreadable
const T = Date.UTC(2026, 0, 1);
const source = [
  {
    name: 'src',
    type: 'folder',
    modifiedMs: T,
    children: [
      { name: 'a.c', type: 'file', sizeBytes: 10, modifiedMs: T, revisionCount: 3 },
      { name: 'lib', type: 'folder', modifiedMs: 0, children: [{ name: 'b.c', type: 'file', sizeBytes: 2048, revisionCount: 0 }] },
    ],
  },
  { name: 'Zeta.txt', type: 'file', sizeBytes: 1024, modifiedMs: null },
  { name: 'docs', type: 'folder', unreadable: true, children: [] },
];
const tree = () => buildRootTree(source, 'Demo/', 'Demo', T);
const ids = (nodes: TreeNode[]) => flattenVisible(nodes).map((r) => `${'  '.repeat(r.depth)}${r.node.id}`);

describe('building', () => {
  test('ids, sizes, times, revision counts and the unreadable flag', () => {
    const [root] = tree();
    expect(root).toMatchObject({ id: 'Demo/', name: 'Demo', isRoot: true, expanded: true, size: '--', modified: '2026-01-01 00:00' });
    const [src, zeta, docs] = root!.children!;
    expect(src).toMatchObject({ id: 'Demo/src', type: 'folder', expanded: false, size: '--' });
    expect(src!.children![0]).toEqual({ id: 'Demo/src/a.c', name: 'a.c', type: 'file', size: '10 B', modified: '2026-01-01 00:00', revisionCount: 3 });
    expect(src!.children![1]!.children![0]).toEqual({ id: 'Demo/src/lib/b.c', name: 'b.c', type: 'file', size: '2 KB', modified: '--' });
    expect(zeta).toMatchObject({ id: 'Demo/Zeta.txt', size: '1 KB', modified: '--' });
    expect(docs).toMatchObject({ id: 'Demo/docs', unreadable: true, children: [] });
    expect(src).not.toHaveProperty('unreadable');
  });

  test('a workspace root keeps its own slash', () => {
    const [root] = buildRootTree([{ name: 'x', type: 'file' }], '/home/ana/ws/', '/home/ana/ws/', null);
    expect(root!.children![0]!.id).toBe('/home/ana/ws/x');
    expect(root!.modified).toBe('--');
  });
});

describe('expanding', () => {
  test('toggleFolder flips one folder, copies its path and shares the rest', () => {
    const before = tree();
    const after = toggleFolder(before, 'Demo/src/lib');
    expect(after).not.toBe(before);
    expect(findById(after, 'Demo/src/lib')!.expanded).toBe(true);
    expect(findById(before, 'Demo/src/lib')!.expanded).toBe(false);
    expect(after[0]!.children![1]).toBe(before[0]!.children![1]);
    expect(after[0]!.children![0]!.children![0]).toBe(before[0]!.children![0]!.children![0]);
  });

  test('toggles find their folder through earlier toggles, new orders and expand-all', () => {
    // Folders with names that sort apart from their build order, two levels deep.
    const folders = ['m', 'b', 'x', 'a'].map((name) => ({
      name,
      type: 'folder',
      children: ['q', 'c', 'k'].map((inner) => ({ name: inner, type: 'folder', children: [{ name: 'f.txt', type: 'file' }] })),
    }));
    const open = new Set<string>();
    const openIds = (nodes: TreeNode[]): string[] =>
      nodes.flatMap((n) => [...(n.expanded && !n.isRoot ? [n.id] : []), ...openIds(n.children ?? [])]).sort();
    let nodes = buildRootTree(folders, 'R/', 'R', 0);
    const steps: (string | { column: 'name' | 'size'; direction: 'asc' | 'desc' } | 'expand all')[] = [
      'R/b',
      'R/b/k',
      'R/x/c',
      { column: 'name', direction: 'desc' },
      'R/b',
      'R/x/c',
      'R/x/q',
      { column: 'name', direction: 'asc' },
      'R/b/k',
      'R/a',
      'expand all',
      'R/m/c',
      { column: 'size', direction: 'desc' },
      'R/x/c',
      'R/m/c',
    ];
    for (const step of steps) {
      if (step === 'expand all') {
        nodes = setExpandedBelow(nodes, 'R/', true);
        for (const f of folders) for (const inner of f.children) open.add(`R/${f.name}`).add(`R/${f.name}/${inner.name}`);
      } else if (typeof step === 'object') {
        nodes = sortTree(nodes, step);
      } else {
        nodes = toggleFolder(nodes, step);
        if (!open.delete(step)) open.add(step);
      }
      expect(openIds(nodes)).toEqual([...open].sort());
    }
  });

  test.each(['Demo/Zeta.txt', 'Demo/nothing', 'Dem'])('toggleFolder(%j) answers the same list', (id) => {
    const before = tree();
    expect(toggleFolder(before, id)).toBe(before);
  });

  test('collapse-all on the root keeps it open and closes everything below; expand-all opens all', () => {
    const open = setExpandedBelow(tree(), 'Demo/', true);
    expect(ids(open)).toEqual(['Demo/', '  Demo/src', '    Demo/src/a.c', '    Demo/src/lib', '      Demo/src/lib/b.c', '  Demo/Zeta.txt', '  Demo/docs']);
    const closed = setExpandedBelow(open, 'Demo/', false);
    expect(ids(closed)).toEqual(['Demo/', '  Demo/src', '  Demo/Zeta.txt', '  Demo/docs']);
    const shut = toggleFolder(closed, 'Demo/');
    expect(setExpandedBelow(shut, 'Demo/', false)[0]!.expanded).toBe(false);
    expect(setExpandedBelow(shut, 'Demo/missing', true)).toBe(shut);
  });

  test('expandToReveal opens the folders above each target, not a target folder itself, in a new list', () => {
    const before = tree();
    const revealed = expandToReveal(before, ['Demo/src/lib/b.c']);
    expect(ids(revealed)).toContain('      Demo/src/lib/b.c');
    expect(findById(before, 'Demo/src')!.expanded).toBe(false);
    const onlyFolder = expandToReveal(before, ['Demo/src/lib']);
    expect(findById(onlyFolder, 'Demo/src')!.expanded).toBe(true);
    expect(findById(onlyFolder, 'Demo/src/lib')!.expanded).toBe(false);
    const both = expandToReveal(before, ['Demo/src/lib', 'Demo/src/lib/b.c']);
    expect(findById(both, 'Demo/src/lib')!.expanded).toBe(true);
    const nothing = expandToReveal(before, ['Demo/src/lib/missing.c']);
    expect(nothing).not.toBe(before);
    expect(nothing).toEqual(before);
  });
});

describe('sorting', () => {
  const open = () => setExpandedBelow(tree(), 'Demo/', true);
  const names = (nodes: TreeNode[]) => flattenVisible(nodes).map((r) => r.node.name);

  test.each([
    ['name', 'asc', ['Demo', 'docs', 'src', 'a.c', 'lib', 'b.c', 'Zeta.txt']],
    ['name', 'desc', ['Demo', 'Zeta.txt', 'src', 'lib', 'b.c', 'a.c', 'docs']],
    // Folders (-1) before every file ascending; equal values keep their order.
    ['size', 'asc', ['Demo', 'src', 'lib', 'b.c', 'a.c', 'docs', 'Zeta.txt']],
    ['size', 'desc', ['Demo', 'Zeta.txt', 'src', 'a.c', 'lib', 'b.c', 'docs']],
    // "--" sorts before any date.
    ['modified', 'asc', ['Demo', 'Zeta.txt', 'docs', 'src', 'lib', 'b.c', 'a.c']],
  ] as const)('by %s %s', (column, direction, expected) => {
    expect(names(sortTree(open(), { column, direction }))).toEqual(expected);
  });

  // Names compare as their lower-cased UTF-16 code units: no locale rules, digits as text, names
  // equal in lower case keep their order (both directions). Lower-casing depends on context (a
  // final sigma), so it is done on whole names.
  const AWKWARD = [
    'b.txt', 'B.txt', 'a10.txt', 'a2.txt', 'A1.txt', '\u00e9.txt', 'e\u0301.txt', 'e.txt', 'E.txt', '\u00c9.txt',
    '\u00c4.txt', 'z.txt', '\u00df.txt', '\u0130x.txt', 'ix.txt', '\u03a3.txt', '\u03c2.txt', '\u03c3.txt',
    '\u039f\u0394\u039f\u03a3', '\u03bf\u03b4\u03bf\u03c3', '\u65e5\u672c.txt', '\u{1f600}.txt', '\ufb00.txt', '_u.txt',
    '~t.txt', ' space.txt', '.hidden', '10', '9', 'a.txt', 'A.TXT', '\u03a9', '\u03c9', '\u01c5', '\u01c6', '\u01c4',
  ];
  const ASCENDING = [
    ' space.txt', '.hidden', '10', '9', '_u.txt', 'a.txt', 'A.TXT', 'A1.txt', 'a10.txt', 'a2.txt', 'b.txt', 'B.txt',
    'e.txt', 'E.txt', 'e\u0301.txt', 'ix.txt', '\u0130x.txt', 'z.txt', '~t.txt', '\u00df.txt', '\u00c4.txt',
    '\u00e9.txt', '\u00c9.txt', '\u01c5', '\u01c6', '\u01c4',
    // "ΟΔΟΣ" lowers to a final sigma (U+03C2), below "οδοσ"'s U+03C3.
    '\u039f\u0394\u039f\u03a3', '\u03bf\u03b4\u03bf\u03c3', '\u03c2.txt', '\u03a3.txt', '\u03c3.txt', '\u03a9',
    '\u03c9', '\u65e5\u672c.txt', '\u{1f600}.txt', '\ufb00.txt',
  ];
  const DESCENDING = [
    '\ufb00.txt', '\u{1f600}.txt', '\u65e5\u672c.txt', '\u03a9', '\u03c9', '\u03a3.txt', '\u03c3.txt', '\u03c2.txt',
    '\u03bf\u03b4\u03bf\u03c3', '\u039f\u0394\u039f\u03a3', '\u01c5', '\u01c6', '\u01c4', '\u00e9.txt', '\u00c9.txt',
    '\u00c4.txt', '\u00df.txt', '~t.txt', 'z.txt', '\u0130x.txt', 'ix.txt', 'e\u0301.txt', 'e.txt', 'E.txt', 'b.txt',
    'B.txt', 'a2.txt', 'a10.txt', 'A1.txt', 'a.txt', 'A.TXT', '_u.txt', '9', '10', '.hidden', ' space.txt',
  ];
  test.each([
    ['asc', ASCENDING],
    ['desc', DESCENDING],
  ] as const)('awkward names by name %s', (direction, expected) => {
    const awkward = buildRootTree(
      AWKWARD.map((name) => ({ name, type: 'file' })),
      'R/',
      'R',
      0,
    );
    expect(names(sortTree(awkward, { column: 'name', direction })).slice(1)).toEqual(expected);
  });

  test('status keys are computed once per node within one sort', () => {
    const seen: string[] = [];
    const sorted = sortTree(open(), { column: 'status', direction: 'asc' }, (node) => {
      seen.push(node.id);
      return node.name === 'Zeta.txt' ? 'A' : 'b';
    });
    expect(new Set(seen).size).toBe(seen.length);
    expect(names(sorted).slice(0, 2)).toEqual(['Demo', 'Zeta.txt']);
  });
});

test('idsForPaths drops missing paths', () => {
  expect(idsForPaths(tree(), 'Demo/', ['src/lib/b.c', 'gone.txt', 'Zeta.txt'])).toEqual(['Demo/src/lib/b.c', 'Demo/Zeta.txt']);
});

test.each([
  [0, 300, 1000, 20, 5, 0, 20],
  [1000, 300, 1000, 20, 5, 45, 70],
  [19_900, 300, 1000, 20, 5, 990, 1000],
  [0, 300, 0, 20, 5, 0, 0],
])('visibleWindow(%j, %j, %j, %j, %j) is %j..%j', (top, height, count, row, overscan, start, end) => {
  expect(visibleWindow(top, height, count, row, overscan)).toEqual({ start, end });
});

test('a refresh keeps open folders, closed ones, selection, sort and scroll; new folders stay closed', () => {
  const first = newTreeViewState(tree(), 'Demo/');
  expect(first.selectedIds).toEqual(new Set(['Demo/']));
  expect(first.anchorId).toBe('Demo/');
  expect(first.sort).toEqual({ column: 'name', direction: 'asc' });
  const previous = {
    ...first,
    tree: toggleFolder(toggleFolder(first.tree, 'Demo/src'), 'Demo/'),
    selectedIds: new Set(['Demo/src/a.c', 'Demo/gone']),
    sort: { column: 'size' as const, direction: 'desc' as const },
    scrollTop: 40,
  };
  const freshSource = [...source, { name: 'new', type: 'folder', children: [{ name: 'n.txt', type: 'file' }] }];
  const fresh = newTreeViewState(buildRootTree(freshSource, 'Demo/', 'Demo', T), 'Demo/');
  const merged = mergeTreeViewState(previous, fresh);
  expect(findById(merged.tree, 'Demo/src')!.expanded).toBe(true);
  expect(merged.tree[0]!.expanded).toBe(false);
  expect(findById(merged.tree, 'Demo/new')!.expanded).toBe(false);
  expect(merged.selectedIds).toEqual(new Set(['Demo/src/a.c', 'Demo/gone']));
  expect(merged).toMatchObject({ anchorId: 'Demo/', sort: { column: 'size', direction: 'desc' }, scrollTop: 40 });
  expect(findById(fresh.tree, 'Demo/src')!.expanded).toBe(false);
  expect(mergeTreeViewState(null, fresh)).toBe(fresh);
});
