import { describe, expect, test } from 'vitest';
import {
  buildRevisionGraph,
  centredOn,
  DELETED_KEY,
  edgePath,
  layoutRevisionGraph,
  surfaceSize,
  versionFraction,
  wheelZoom,
  type RevisionNode,
} from './graph';
import type { FileHistoryEntry } from './types';

function history(...steps: (string | null)[]): FileHistoryEntry[] {
  return steps.map((hash, i) => ({
    revision: (i + 1) * 10,
    hash,
    change: hash === null ? 'deleted' : i === 0 ? 'added' : 'edited',
    author: `u${i}`,
    date: `d${i}`,
    description: `r${i}`,
  }));
}

const pick = (nodes: RevisionNode[]) =>
  nodes.map(({ version, key, depth, parent, children, firstRevision, isCurrent, isDead, isLocal, x, y }) => ({
    version,
    key,
    depth,
    parent,
    children,
    firstRevision,
    isCurrent,
    isDead,
    isLocal,
    x,
    y,
  }));

describe('buildRevisionGraph and layoutRevisionGraph', () => {
  test('A, B, A, C: C branches from A, B is dead, B and C share the number 2', () => {
    const graph = buildRevisionGraph(history('A', 'B', 'A', 'C'), { serverHeadHash: 'C', syncedHash: 'B' });
    expect(graph.currentVersion).toBe(3);
    expect(graph.localVersion).toBe(2);
    expect(pick(layoutRevisionGraph(graph.nodes))).toEqual([
      { version: 1, key: 'A', depth: 0, parent: null, children: [2, 3], firstRevision: 10, isCurrent: false, isDead: false, isLocal: false, x: 0.5, y: 0 },
      { version: 2, key: 'B', depth: 1, parent: 1, children: [], firstRevision: 20, isCurrent: false, isDead: true, isLocal: true, x: 0, y: 1 },
      { version: 3, key: 'C', depth: 1, parent: 1, children: [], firstRevision: 40, isCurrent: true, isDead: false, isLocal: false, x: 1, y: 1 },
    ]);
    expect(graph.nodes[2]).toMatchObject({ author: 'u3', description: 'r3', change: 'edited' });
  });

  test('deletions share one node; without a server hash the deleted node is current', () => {
    const graph = buildRevisionGraph(history('A', null, 'B', null));
    expect(graph.nodes.map((n) => [n.key, n.parent, n.depth])).toEqual([
      ['A', null, 0],
      [DELETED_KEY, 1, 1],
      ['B', 2, 2],
    ]);
    expect(graph.currentVersion).toBe(2);
    expect(graph.nodes.map((n) => n.isDead)).toEqual([false, false, true]);
    expect(graph.localVersion).toBeNull();
  });

  test('a server hash matching no entry: no current node, nothing dead; empty input stays empty', () => {
    const graph = buildRevisionGraph(history('A', 'B'), { serverHeadHash: 'Z', syncedHash: 'Q' });
    expect(graph.currentVersion).toBeNull();
    expect(graph.localVersion).toBeNull();
    expect(graph.nodes.some((n) => n.isDead || n.isCurrent || n.isLocal)).toBe(false);
    expect(layoutRevisionGraph([])).toEqual([]);
  });

  test('a parent sits midway between its first and last child (not its subtree); wide subtrees push siblings right', () => {
    // A, B, C, B, D, A, E: A -> B -> C, B -> D, A -> E
    const graph = buildRevisionGraph(history('A', 'B', 'C', 'B', 'D', 'A', 'E'));
    const nodes = layoutRevisionGraph(graph.nodes);
    expect(nodes.map((n) => [n.key, n.x, n.y])).toEqual([
      ['A', 1.25, 0],
      ['B', 0.5, 1],
      ['C', 0, 2],
      ['D', 1, 2],
      ['E', 2, 1],
    ]);
    expect(surfaceSize(nodes)).toEqual({ width: 2 * 212 + 176, height: 2 * 166 + 118 });
  });

  test('a history of 20,000 versions in a line lays out without recursion', () => {
    const hashes = Array.from({ length: 20_000 }, (_, i) => `h${i}`);
    const nodes = layoutRevisionGraph(buildRevisionGraph(history(...hashes)).nodes);
    expect(nodes.at(-1)).toMatchObject({ x: 0, y: 19_999 });
  });
});

test.each([
  ['both in the history', 'C', 'B', { your: 2, server: 2 }],
  ['synced at the root', 'C', 'A', { your: 1, server: 2 }],
  ['synced unknown', 'C', 'Z', null],
  ['no synced hash', 'C', null, null],
  ['server unknown', 'Z', 'A', null],
] as const)('versionFraction: %s', (_, server, synced, expected) => {
  expect(versionFraction(history('A', 'B', 'A', 'C'), server, synced)).toEqual(expected);
});

test('versionFraction of a missing or empty history is null', () => {
  expect(versionFraction(null, 'A', 'A')).toBeNull();
  expect(versionFraction([], 'A', 'A')).toBeNull();
});

describe('edge paths', () => {
  const node = (x: number, y: number) => ({ x, y }) as RevisionNode;

  test.each([
    ['same column: one straight line', node(0, 0), node(0, 1), 'M 88 118 L 88 166'],
    [
      'to the left: down, turn, across, turn, down',
      node(0.5, 0),
      node(0, 1),
      'M 194 118 L 194 132 Q 194 142 184 142 L 98 142 Q 88 142 88 152 L 88 166',
    ],
    [
      'to the right',
      node(0, 0),
      node(1, 1),
      'M 88 118 L 88 132 Q 88 142 98 142 L 290 142 Q 300 142 300 152 L 300 166',
    ],
    [
      'a narrow step shrinks the corner to half the distance',
      node(0, 0),
      node(0.05, 1),
      'M 88 118 L 88 136.7 Q 88 142 93.3 142 L 93.3 142 Q 98.6 142 98.6 147.3 L 98.6 166',
    ],
  ])('%s', (_, parent, child, expected) => {
    const rounded = edgePath(parent, child).replace(/\d+\.\d+/g, (v) => String(Math.round(Number(v) * 10) / 10));
    expect(rounded).toBe(expected);
  });
});

describe('view transform', () => {
  test('wheel zoom stops at 0.25 and 2.5 and keeps the centre still', () => {
    const start = { x: 40, y: -20, zoom: 1 };
    const cx = 300;
    const cy = 200;
    let view = start;
    for (let i = 0; i < 50; i++) view = wheelZoom(view, -500, cx, cy);
    expect(view.zoom).toBe(2.5);
    for (let i = 0; i < 50; i++) view = wheelZoom(view, 500, cx, cy);
    expect(view.zoom).toBe(0.25);
    // The canvas point under the centre before zooming is still under it.
    const once = wheelZoom(start, -100, cx, cy);
    expect((cx - once.x) / once.zoom).toBeCloseTo((cx - start.x) / start.zoom);
    expect((cy - once.y) / once.zoom).toBeCloseTo((cy - start.y) / start.zoom);
  });

  test('centring puts the card middle in the view middle at zoom 1', () => {
    expect(centredOn({ x: 1, y: 2 } as RevisionNode, 600, 400)).toEqual({
      x: 300 - (212 + 88),
      y: 200 - (2 * 166 + 59),
      zoom: 1,
    });
  });
});
