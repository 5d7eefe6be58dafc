// The rows of a tree in display order, worked out only as far as they are read. A tree of
// 100,000 files shows a window of some forty rows: only the levels on the way to those rows are
// sorted, the rest are counted. Reading every row (select all, a long shift-click) sorts every
// open level, once.
//
// Levels are kept by their list: the tree model answers a new list wherever anything below it
// changed, so a kept level (its order and the row counts below its nodes) is right for as long as
// its list is the one shown. An order (column, direction and the values it sorts by) keeps its own
// sorted levels; row counts do not depend on the order and are kept across orders.
import { placeOfId, sortLevel, type FlatRow, type SortDirection, type TreeNode } from './model';

type NodeList = readonly TreeNode[];

interface Level {
  // The list in display order.
  nodes: TreeNode[];
  // Row of each node, counted from the level's first row.
  starts: Int32Array;
}

export interface RowOrder {
  direction: SortDirection;
  valueOf: (node: TreeNode) => string | number;
}

const isOpen = (node: TreeNode) => node.expanded === true && !!node.children && node.children.length > 0;

// Whether `id` is the folder `folder` itself or lies below it.
function within(folder: string, id: string): boolean {
  if (!id.startsWith(folder)) return false;
  return id.length === folder.length || folder.endsWith('/') || id.charCodeAt(folder.length) === 47;
}

// The id of the child of `folder` on the way to `id` (which lies below it).
function stepToward(folder: string, id: string): string {
  const from = folder.endsWith('/') ? folder.length : folder.length + 1;
  const slash = id.indexOf('/', from);
  return slash < 0 ? id : id.slice(0, slash);
}

// Sorted levels and row counts of one tree view, kept between renders.
export class RowIndex {
  private readonly counts = new WeakMap<NodeList, number>();
  private order: { key: readonly unknown[]; levels: WeakMap<NodeList, Level> } | null = null;

  // Rows of a list: each node and, below an open folder, the rows of its children.
  rowsOf(list: NodeList): number {
    const known = this.counts.get(list);
    if (known !== undefined) return known;
    let rows = list.length;
    for (const node of list) if (isOpen(node)) rows += this.rowsOf(node.children!);
    this.counts.set(list, rows);
    return rows;
  }

  // The rows of `top` in `order`. `key` names everything the order's values depend on: levels
  // sorted under another key are not reused.
  rows(top: NodeList, order: RowOrder, key: readonly unknown[]): VisibleRows {
    const same = this.order && this.order.key.length === key.length && this.order.key.every((k, i) => Object.is(k, key[i]));
    if (!same) this.order = { key, levels: new WeakMap() };
    return new VisibleRows(top, this, order, this.order!.levels);
  }
}

export class VisibleRows {
  readonly length: number;

  constructor(
    private readonly top: NodeList,
    private readonly index: RowIndex,
    private readonly order: RowOrder,
    private readonly levels: WeakMap<NodeList, Level>,
  ) {
    this.length = index.rowsOf(top);
  }

  private level(list: NodeList): Level {
    const known = this.levels.get(list);
    if (known) return known;
    const nodes = sortLevel(list, this.order.direction, this.order.valueOf);
    const starts = new Int32Array(nodes.length);
    let row = 0;
    for (let i = 0; i < nodes.length; i++) {
      starts[i] = row;
      const node = nodes[i]!;
      row += isOpen(node) ? 1 + this.index.rowsOf(node.children!) : 1;
    }
    const level: Level = { nodes, starts };
    this.levels.set(list, level);
    return level;
  }

  // The way down to row `index`: each level passed and the place taken in it.
  private pathTo(index: number): { level: Level; at: number }[] {
    const path: { level: Level; at: number }[] = [];
    let list = this.top;
    let offset = index;
    for (;;) {
      const level = this.level(list);
      const { starts } = level;
      // The last node starting at or before the offset.
      let lo = 0;
      let hi = starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid]! <= offset) lo = mid;
        else hi = mid - 1;
      }
      path.push({ level, at: lo });
      const rest = offset - starts[lo]!;
      if (rest === 0) return path;
      list = level.nodes[lo]!.children!;
      offset = rest - 1;
    }
  }

  // Calls `visit` with the rows from `start` in order until it answers false or `end` is reached.
  forEachRow(start: number, end: number, visit: (row: FlatRow, index: number) => boolean | void): void {
    const stop = Math.min(end, this.length);
    if (start < 0 || start >= stop) return;
    const path = this.pathTo(start);
    for (let index = start; ; ) {
      const step = path[path.length - 1]!;
      const node = step.level.nodes[step.at]!;
      if (visit({ node, depth: path.length - 1 }, index) === false) return;
      if (++index >= stop) return;
      if (isOpen(node)) {
        path.push({ level: this.level(node.children!), at: 0 });
        continue;
      }
      // The next node at this depth, or at the nearest depth above that has one.
      while (path.length > 0 && ++path[path.length - 1]!.at >= path[path.length - 1]!.level.nodes.length) path.pop();
      if (path.length === 0) return;
    }
  }

  slice(start: number, end: number): FlatRow[] {
    const out: FlatRow[] = [];
    this.forEachRow(start, end, (row) => {
      out.push(row);
    });
    return out;
  }

  at(index: number): FlatRow | undefined {
    if (index < 0 || index >= this.length) return undefined;
    const step = this.pathTo(index);
    const last = step[step.length - 1]!;
    return { node: last.level.nodes[last.at]!, depth: step.length - 1 };
  }

  idAt(index: number): string | undefined {
    return this.at(index)?.node.id;
  }

  ids(start: number, end: number): string[] {
    const out: string[] = [];
    this.forEachRow(start, end, (row) => {
      out.push(row.node.id);
    });
    return out;
  }

  // The row of the node with `id`, or -1 when no row shows it (absent, or in a closed folder).
  indexOf(id: string | null): number {
    if (id === null) return -1;
    const top = this.level(this.top);
    let at = top.nodes.findIndex((node) => node.id === id || within(node.id, id));
    if (at < 0) return -1;
    let level = top;
    let row = top.starts[at]!;
    for (;;) {
      const node = level.nodes[at]!;
      if (node.id === id) return row;
      if (!isOpen(node)) return -1;
      level = this.level(node.children!);
      at = placeOfId(level.nodes, stepToward(node.id, id));
      if (at < 0) return -1;
      row += 1 + level.starts[at]!;
    }
  }

  // The first row, in order, whose id is in `ids`; null when none shows.
  firstIn(ids: ReadonlySet<string>): string | null {
    if (ids.size === 0 || this.length === 0) return null;
    // A few ids are looked up; many are met soonest by walking the rows.
    if (ids.size <= 256) {
      let best = -1;
      for (const id of ids) {
        const row = this.indexOf(id);
        if (row >= 0 && (best < 0 || row < best)) best = row;
      }
      return best < 0 ? null : this.idAt(best)!;
    }
    let found: string | null = null;
    this.forEachRow(0, this.length, (row) => {
      if (!ids.has(row.node.id)) return true;
      found = row.node.id;
      return false;
    });
    return found;
  }
}

// Which drawn element (slot) shows each row of the window. A node that stays in the window keeps
// its slot, so a new order or a short scroll only moves its element instead of giving it new
// content to lay out; the nodes new to the window take the slots freed, lowest first.
export class RowSlots {
  private byId = new Map<string, number>();

  // The slot of each of `ids` (the window's rows in order), in the same order.
  assign(ids: readonly string[]): number[] {
    const slots = new Array<number>(ids.length).fill(-1);
    const next = new Map<string, number>();
    const taken = new Set<number>();
    ids.forEach((id, i) => {
      const slot = this.byId.get(id);
      if (slot === undefined || next.has(id)) return;
      slots[i] = slot;
      next.set(id, slot);
      taken.add(slot);
    });
    let free = 0;
    ids.forEach((id, i) => {
      if (slots[i] !== -1) return;
      while (taken.has(free)) free++;
      slots[i] = free;
      taken.add(free);
      if (!next.has(id)) next.set(id, free);
    });
    this.byId = next;
    return slots;
  }
}
