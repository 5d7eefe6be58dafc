import { describe, expect, it } from 'vitest';
import { buildRootTree, flattenVisible, sortTree, sortValue, toggleFolder, type SourceNode, type TreeNode, type TreeSort } from './model';
import { RowIndex, RowSlots, type RowOrder } from './visibleRows';

const ROOT = 'P/';

// A seeded tree of folders and files with awkward names, some folders open.
function randomTree(seed: number): TreeNode[] {
  let s = seed;
  const next = () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
  const NAMES = ['b', 'B', 'a10', 'a2', 'É', 'e', 'z', '_x', '日本', 'ΟΔΟΣ', 'οδοσ'];
  const make = (depth: number): SourceNode[] => {
    const out: SourceNode[] = [];
    const count = 2 + Math.floor(next() * 6);
    for (let i = 0; i < count; i++) {
      const name = `${NAMES[Math.floor(next() * NAMES.length)]}${i}`;
      if (depth < 3 && next() < 0.4) out.push({ name, type: 'folder', modifiedMs: 0, children: make(depth + 1) });
      else out.push({ name, type: 'file', sizeBytes: Math.floor(next() * 5000), modifiedMs: Math.floor(next() * 1e12) });
    }
    return out;
  };
  const open = (nodes: TreeNode[]): TreeNode[] =>
    nodes.map((node) => (node.children ? { ...node, expanded: node.isRoot || next() < 0.6, children: open(node.children) } : node));
  return open(buildRootTree(make(0), ROOT, 'P', 0));
}

const allNodes = (nodes: TreeNode[]): TreeNode[] => nodes.flatMap((n) => [n, ...allNodes(n.children ?? [])]);
// Rows by depth and id (the sorted tree's folders are copies with their children in order).
const shape = (rows: { node: TreeNode; depth: number }[]) => rows.map((r) => `${r.depth}:${r.node.id}`);
const order = (sort: TreeSort): RowOrder => ({ direction: sort.direction, valueOf: (node) => sortValue(node, sort.column) });

describe('visible rows', () => {
  const sorts: TreeSort[] = [
    { column: 'name', direction: 'asc' },
    { column: 'name', direction: 'desc' },
    { column: 'size', direction: 'asc' },
    { column: 'modified', direction: 'desc' },
  ];

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('read one by one or in runs, give the sorted and flattened tree (seed %i)', (seed) => {
    const tree = randomTree(seed);
    for (const sort of sorts) {
      const expected = flattenVisible(sortTree(tree, sort));
      const rows = new RowIndex().rows(tree, order(sort), [sort.column, sort.direction]);
      expect(rows.length).toBe(expected.length);
      expect(shape(rows.slice(0, rows.length))).toEqual(shape(expected));
      expected.forEach((row, i) => {
        expect(shape([rows.at(i)!])).toEqual(shape([row]));
        expect(rows.indexOf(row.node.id)).toBe(i);
      });
      expect(shape(rows.slice(2, 7))).toEqual(shape(expected.slice(2, 7)));
      expect(rows.ids(1, 4)).toEqual(expected.slice(1, 4).map((r) => r.node.id));
      // Nodes inside closed folders and unknown ids have no row.
      const shown = new Set(expected.map((r) => r.node.id));
      for (const node of allNodes(tree)) if (!shown.has(node.id)) expect(rows.indexOf(node.id)).toBe(-1);
      expect(rows.indexOf(`${ROOT}nothing/here`)).toBe(-1);
      expect(rows.at(expected.length)).toBeUndefined();
    }
  });

  it('find the first selected row in order, for a few ids and for many', () => {
    const tree = randomTree(3);
    const sort: TreeSort = { column: 'name', direction: 'desc' };
    const expected = flattenVisible(sortTree(tree, sort)).map((r) => r.node.id);
    const rows = new RowIndex().rows(tree, order(sort), ['name', 'desc']);
    const hidden = allNodes(tree).map((n) => n.id).filter((id) => !expected.includes(id));
    expect(rows.firstIn(new Set([expected[5]!, expected[2]!, ...hidden]))).toBe(expected[2]);
    const many = new Set([...expected.slice(3), ...Array.from({ length: 300 }, (_, i) => `${ROOT}x${i}`)]);
    expect(rows.firstIn(many)).toBe(expected[3]);
    expect(rows.firstIn(new Set(hidden))).toBeNull();
    expect(rows.firstIn(new Set())).toBeNull();
  });

  it('sort each level once, and after a toggle only the levels on the way to the folder', () => {
    const tree = randomTree(5);
    const index = new RowIndex();
    const keyed: string[] = [];
    const counting: RowOrder = {
      direction: 'asc',
      valueOf: (node) => {
        keyed.push(node.id);
        return node.name.toLowerCase();
      },
    };
    const key = ['name', 'asc'];
    const first = index.rows(tree, counting, key);
    first.slice(0, first.length);
    expect(new Set(keyed).size).toBe(keyed.length);
    const shown = keyed.length;
    keyed.length = 0;
    index.rows(tree, counting, key).slice(0, first.length);
    expect(keyed).toEqual([]);

    // Closing a folder two levels down sorts the root's level and the folder's parent level again.
    const folder = allNodes(tree).find((n) => n.type === 'folder' && !n.isRoot && n.expanded && n.id.split('/').length === 3)!;
    const toggled = toggleFolder(tree, folder.id);
    const rows = index.rows(toggled, counting, key);
    expect(shape(rows.slice(0, rows.length))).toEqual(shape(flattenVisible(sortTree(toggled, { column: 'name', direction: 'asc' }))));
    expect(keyed.length).toBeLessThan(shown);
    const parentOf = (id: string) => id.slice(0, id.lastIndexOf('/'));
    expect(new Set(keyed.map(parentOf))).toEqual(new Set(['P', parentOf(folder.id)]));

    // Another order sorts again; the window only sorts what it reads.
    keyed.length = 0;
    const other = index.rows(toggled, counting, ['name', 'asc', 'other']);
    other.slice(0, 1);
    expect(keyed).toEqual(['P/']);
  });
});

describe('RowSlots', () => {
  it('keeps the slot of a node still in the window and gives new nodes the lowest free ones', () => {
    const slots = new RowSlots();
    const steps: [string[], number[]][] = [
      [['a', 'b', 'c', 'd'], [0, 1, 2, 3]],
      // A new order of the same nodes: each keeps its slot.
      [['d', 'b', 'a', 'c'], [3, 1, 0, 2]],
      // b and c leave; e and f take their slots, lowest first, in row order.
      [['f', 'd', 'e', 'a'], [1, 3, 2, 0]],
      // A smaller window, then a larger one: slots freed are taken again before new ones.
      [['a'], [0]],
      [['g', 'a', 'h', 'i', 'd'], [1, 0, 2, 3, 4]],
    ];
    for (const [ids, expected] of steps) expect(slots.assign(ids)).toEqual(expected);
  });
});
