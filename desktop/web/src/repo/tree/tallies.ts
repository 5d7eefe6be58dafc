// Status tallies of collapsed folders, the status of one row and the Status column's sort key.
import type { StatusDescriptor, TreeNode } from './model';

export type TallyKey =
  | 'checkedOutByMe'
  | 'markedForAdd'
  | 'notAdded'
  | 'markedForDelete'
  | 'outdated'
  | 'modified'
  | 'lockedElsewhere';

export interface Tally {
  key: TallyKey;
  icon: string;
  color: StatusDescriptor['color'];
  count: number;
  title: string;
  paths: string[];
}

interface Category {
  key: TallyKey;
  kinds: string[];
  icon: string;
  color: StatusDescriptor['color'];
  noun: string;
}

// Display order; a folder's tallies follow it.
export const TALLY_CATEGORIES: readonly Category[] = [
  { key: 'checkedOutByMe', kinds: ['checkedOutByMe'], icon: 'assets/circle_check.svg', color: 'pale-green', noun: 'checked out by you' },
  { key: 'markedForAdd', kinds: ['markedForAdd'], icon: 'assets/circle_add.svg', color: 'pale-green', noun: 'marked for add' },
  { key: 'notAdded', kinds: ['notAdded'], icon: 'assets/circle_add.svg', color: 'red', noun: 'not added' },
  { key: 'markedForDelete', kinds: ['markedForDelete'], icon: 'assets/delete.svg', color: 'red', noun: 'marked for delete' },
  { key: 'outdated', kinds: ['outdated'], icon: 'assets/circle_exclaim.svg', color: 'red', noun: 'outdated' },
  { key: 'modified', kinds: ['modified', 'namingIssue'], icon: 'assets/circle_exclaim.svg', color: 'orange', noun: 'modified' },
  {
    key: 'lockedElsewhere',
    kinds: ['lockedByOther', 'lockedByMeElsewhere'],
    icon: 'assets/locked_individual.svg',
    color: 'orange',
    noun: 'checked out elsewhere',
  },
];

const CATEGORY_OF_KIND = new Map<string, number>();
TALLY_CATEGORIES.forEach((c, index) => c.kinds.forEach((kind) => CATEGORY_OF_KIND.set(kind, index)));
const DELETE_INDEX = 3;

const categoryOf = (descriptor: StatusDescriptor | undefined) => (descriptor ? CATEGORY_OF_KIND.get(descriptor.kind) : undefined);

export type StatusMap = ReadonlyMap<string, StatusDescriptor>;

export function tallyTitle(count: number, noun: string): string {
  return `${count} ${count === 1 ? 'file' : 'files'} ${noun}`;
}

// A node's path: its id less the root id; the root's path is empty.
export function nodePath(id: string, rootId: string): string {
  return id.startsWith(rootId) ? id.slice(rootId.length) : id;
}

export function toggleInSet<T>(set: ReadonlySet<T>, id: T): Set<T> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// The tallies of a folder's counts (`FolderCounts.of`, in the table's order). A tally's list of
// paths is read only when its chip is clicked, so `pathsOf` works it out then. The tallies of
// `earlier` whose count is the same are kept, for their chips to be left alone.
export function countedTallies(counts: ArrayLike<number>, pathsOf: (key: TallyKey) => string[], earlier: readonly Tally[] = []): Tally[] {
  const out: Tally[] = [];
  TALLY_CATEGORIES.forEach((c, index) => {
    const count = counts[index]!;
    if (count <= 0) return;
    const same = earlier.find((tally) => tally.key === c.key && tally.count === count);
    out.push(same ?? countedTally(c, count, pathsOf));
  });
  return out;
}

function countedTally(c: Category, count: number, pathsOf: (key: TallyKey) => string[]): Tally {
  return {
    key: c.key,
    icon: c.icon,
    color: c.color,
    count,
    title: tallyTitle(count, c.noun),
    get paths() {
      return pathsOf(c.key);
    },
  };
}

// The paths marked for delete, worked out once per status map (a map is never changed once made).
const deletedByMap = new WeakMap<StatusMap, string[]>();

export function deletedPaths(statuses: StatusMap): string[] {
  const known = deletedByMap.get(statuses);
  if (known) return known;
  const out: string[] = [];
  // Most answers mark nothing for delete: a walk over the descriptors alone, which makes no call
  // per entry, finds that in about half the time of a walk that hands each path over too.
  let any = false;
  for (const descriptor of statuses.values()) {
    if (descriptor.kind === 'markedForDelete') {
      any = true;
      break;
    }
  }
  if (any) {
    statuses.forEach((descriptor, path) => {
      if (descriptor.kind === 'markedForDelete') out.push(path);
    });
  }
  deletedByMap.set(statuses, out);
  return out;
}

// The tallies of one folder: every file below it, at any depth, by category, and the deleted
// files under it that have no node. `paths` saves working out each file's path again.
export function folderTallies(folder: TreeNode, statuses: StatusMap, rootId: string, paths: NodePaths = new NodePaths(rootId)): Tally[] {
  const buckets: string[][] = TALLY_CATEGORIES.map(() => []);
  const walk = (list: TreeNode[] | undefined) => {
    if (!list) return;
    const listPaths = paths.of(list);
    for (let i = 0; i < list.length; i++) {
      const node = list[i]!;
      if (node.type === 'folder') {
        walk(node.children);
        continue;
      }
      const path = listPaths[i]!;
      const index = categoryOf(statuses.get(path));
      if (index !== undefined) buckets[index]!.push(path);
    }
  };
  walk(folder.children);
  const prefix = `${nodePath(folder.id, rootId)}/`;
  const marked = buckets[DELETE_INDEX]!;
  const candidates = deletedPaths(statuses).filter((path) => path.startsWith(prefix));
  if (candidates.length > 0) {
    const seen = new Set(marked);
    for (const path of candidates) if (!seen.has(path)) marked.push(path);
  }
  marked.sort();
  return countedTallies(
    buckets.map((paths) => paths.length),
    (key) => buckets[TALLY_CATEGORIES.findIndex((c) => c.key === key)]!,
  );
}

type NodeList = readonly TreeNode[];

// The paths of the nodes of each list, worked out once per list.
export class NodePaths {
  private readonly byList = new WeakMap<NodeList, string[]>();
  private readonly placesByList = new WeakMap<NodeList, Map<string, number>>();

  constructor(readonly rootId: string) {}

  of(list: NodeList): string[] {
    let paths = this.byList.get(list);
    if (!paths) {
      paths = list.map((node) => nodePath(node.id, this.rootId));
      this.byList.set(list, paths);
    }
    return paths;
  }

  // The place of the node with `path` in `list`, or -1; the lookup is built once per list.
  placeOf(list: NodeList, path: string): number {
    let places = this.placesByList.get(list);
    if (!places) {
      places = new Map(this.of(list).map((p, i) => [p, i]));
      this.placesByList.set(list, places);
    }
    return places.get(path) ?? -1;
  }
}

// The paths whose descriptor differs between two status maps, present in only one included.
export function changedPaths(before: StatusMap, after: StatusMap): string[] {
  const changed: string[] = [];
  forEachChange(before, after, (path) => changed.push(path));
  return changed;
}

// Calls `visit` with each path whose descriptor differs between two status maps, and its
// descriptor in each (undefined where it is missing). A new answer lists the same paths in the
// same order, so the maps are walked side by side and a lookup is needed only from the first place
// their orders part.
function forEachChange(
  before: StatusMap,
  after: StatusMap,
  visit: (path: string, was: StatusDescriptor | undefined, now: StatusDescriptor | undefined) => void,
): void {
  // Keys and values walked apart, and `forEach`: no entry pair is made for each of 100,000 paths.
  const earlierPaths = before.keys();
  const earlierDescriptors = before.values();
  let aligned = true;
  after.forEach((descriptor, path) => {
    if (aligned) {
      const step = earlierPaths.next();
      const earlier = earlierDescriptors.next();
      if (!step.done && step.value === path) {
        if (earlier.value !== descriptor) visit(path, earlier.value, descriptor);
        return;
      }
      aligned = false;
    }
    const was = before.get(path);
    if (was !== descriptor) visit(path, was, descriptor);
  });
  if (!aligned || before.size !== after.size) for (const [path, was] of before) if (!after.has(path)) visit(path, was, undefined);
}

// What a folder's tallies count, without their lists of paths: the files below it by category
// (in the table's order), deleted files that no longer have a node included. Worked out once per
// folder for one status map; a folder's counts are its children's added up.
export class FolderCounts {
  private counted = new Map<TreeNode, CountedFolder>();
  // The folders counted so far by path ('' for the root), for `next` to find the folder of a
  // changed path.
  private byPath = new Map<string, CountedFolder>();
  private orphans: Map<string, number> | null = null;

  constructor(
    readonly top: NodeList,
    readonly statuses: StatusMap,
    readonly paths: NodePaths,
  ) {}

  // The counts under `statuses` for the same tree: the folders counted so far are handed over and
  // moved by the files whose status changed, instead of counting every file again. Deletes (which
  // may count files without a node) or a change to much of the map count afresh. Once it has
  // handed its counts over, this one counts afresh if it is read again.
  next(statuses: StatusMap): FolderCounts {
    if (statuses === this.statuses) return this;
    const fresh = new FolderCounts(this.top, statuses, this.paths);
    // The changed paths that move between categories, each with the categories it leaves and
    // joins (-1: none), taken from the walk itself rather than looked up in the maps again.
    const changed: string[] = [];
    const from: number[] = [];
    const to: number[] = [];
    let count = 0;
    let touchesDelete = false;
    forEachChange(this.statuses, statuses, (path, was, now) => {
      count += 1;
      const a = categoryOf(was) ?? -1;
      const b = categoryOf(now) ?? -1;
      if (a === b) return;
      if (a === DELETE_INDEX || b === DELETE_INDEX) touchesDelete = true;
      changed.push(path);
      from.push(a);
      to.push(b);
    });
    if (touchesDelete || (count > 256 && count * 8 > statuses.size)) return fresh;
    fresh.counted = this.counted;
    fresh.byPath = this.byPath;
    fresh.orphans = this.orphans;
    // No change touched a delete, so the new map marks the same paths for delete.
    const deletes = deletedByMap.get(this.statuses);
    if (deletes && !deletedByMap.has(statuses)) deletedByMap.set(statuses, deletes);
    this.counted = new Map();
    this.byPath = new Map();
    this.orphans = null;
    for (let i = 0; i < changed.length; i++) fresh.move(changed[i]!, from[i]!, to[i]!);
    return fresh;
  }

  // Moves the file at `path` from category `from` to `to` (-1: none) in the counted folders above
  // it; nothing when no file node has that path (its status is counted nowhere) or its folder has
  // not been counted (nor then any above it). A changed path costs one lookup of its folder and
  // one of its place there: the folders above are reached by their links.
  private move(path: string, from: number, to: number): void {
    const cut = path.lastIndexOf('/');
    const parent = this.byPath.get(cut < 0 ? '' : path.slice(0, cut));
    if (!parent) return;
    const list = parent.node.children ?? [];
    const at = this.paths.placeOf(list, path);
    if (at < 0 || list[at]!.type !== 'file') return;
    for (let folder: CountedFolder | null = parent; folder; folder = folder.up) {
      if (from >= 0) folder.counts[from]! -= 1;
      if (to >= 0) folder.counts[to]! += 1;
    }
  }

  of(folder: TreeNode): Int32Array {
    return this.countedFolder(folder).counts;
  }

  private countedFolder(folder: TreeNode): CountedFolder {
    const known = this.counted.get(folder);
    if (known) return known;
    const counts = new Int32Array(TALLY_CATEGORIES.length);
    const entry: CountedFolder = { node: folder, counts, up: null };
    const list = folder.children ?? [];
    const paths = this.paths.of(list);
    for (let i = 0; i < list.length; i++) {
      const child = list[i]!;
      if (child.type === 'folder') {
        const below = this.countedFolder(child);
        below.up = entry;
        for (let c = 0; c < counts.length; c++) counts[c]! += below.counts[c]!;
        continue;
      }
      const c = categoryOf(this.statuses.get(paths[i]!));
      if (c !== undefined) counts[c]! += 1;
    }
    counts[DELETE_INDEX]! += this.orphanCounts().get(folder.id) ?? 0;
    this.counted.set(folder, entry);
    this.byPath.set(nodePath(folder.id, this.paths.rootId), entry);
    return entry;
  }

  // Deleted files without a node, each counted in the deepest folder above it that has one (the
  // folders above that add it up from there).
  private orphanCounts(): Map<string, number> {
    if (this.orphans) return this.orphans;
    const orphans = new Map<string, number>();
    const deletes = deletedPaths(this.statuses);
    if (deletes.length > 0) {
      const root = this.top.find((node) => node.id === this.paths.rootId);
      const byName = new WeakMap<NodeList, Map<string, TreeNode>>();
      const child = (list: NodeList, name: string) => {
        let names = byName.get(list);
        if (!names) {
          names = new Map(list.map((node) => [node.name, node]));
          byName.set(list, names);
        }
        return names.get(name);
      };
      for (const path of deletes) {
        const parts = path.split('/');
        let list: NodeList = root?.children ?? this.top;
        let deepest: TreeNode | null = null;
        let reached = true;
        for (let i = 0; i < parts.length - 1; i++) {
          const folder = child(list, parts[i]!);
          if (folder?.type !== 'folder') {
            reached = false;
            break;
          }
          deepest = folder;
          list = folder.children ?? [];
        }
        // A file that still has its node is counted with the files.
        if (reached && child(list, parts[parts.length - 1]!)?.type === 'file') continue;
        if (deepest) orphans.set(deepest.id, (orphans.get(deepest.id) ?? 0) + 1);
      }
    }
    this.orphans = orphans;
    return orphans;
  }
}

// A counted folder: its counts, the counted folder it lies in (null until that one is counted: a
// folder is counted with every folder below it).
interface CountedFolder {
  node: TreeNode;
  counts: Int32Array;
  up: CountedFolder | null;
}

// A status chip: a file's status, or a folder's own state.
export type ChipDescriptor = Omit<StatusDescriptor, 'kind'> & { kind: StatusDescriptor['kind'] | 'unreadable' };

export type RowStatus = ChipDescriptor | { tallies: Tally[] } | null;

export function isTallies(status: RowStatus): status is { tallies: Tally[] } {
  return status !== null && 'tallies' in status;
}

// The sort key of a folder's tallies: the first category's place and a count that puts larger
// folders first. Sorting by status keys every folder again on each refresh, so each key is made
// once and kept.
const tallyKeys = new Array<string | undefined>(TALLY_CATEGORIES.length * 1000);
function tallyKey(place: number, count: number): string {
  const rest = Math.max(0, 999 - count);
  return (tallyKeys[place * 1000 + rest] ??= `${String(place).padStart(2, '0')}-${String(rest).padStart(3, '0')}`);
}

// The Status column's sort key: empty without a status, the label of a descriptor, and for
// tallies the first category's place and a count that puts larger folders first.
export function statusKeyOf(status: RowStatus): string {
  if (!status) return '';
  if (!isTallies(status)) return status.label;
  const first = status.tallies[0];
  if (!first) return '';
  return tallyKey(TALLY_CATEGORIES.findIndex((c) => c.key === first.key), first.count);
}

// The same key from a folder's counts (`FolderCounts`): the tallies need not be made to sort.
export function countsKey(counts: ArrayLike<number>): string {
  for (let place = 0; place < counts.length; place++) if (counts[place]! > 0) return tallyKey(place, counts[place]!);
  return '';
}

// A folder the listing could not read: its files are unknown, so it must never look empty.
export const unreadableDescriptor: ChipDescriptor = {
  kind: 'unreadable',
  icon: 'assets/circle_exclaim.svg',
  color: 'orange',
  label: 'Unreadable',
  title: 'Folder could not be read',
  text: 'This folder could not be listed, so its files are not shown and are never marked for delete. Check its permissions, then Refresh.',
};

export interface RowStatusInputs {
  rootId: string;
  statuses: StatusMap | null;
  deletedFolders: ReadonlySet<string> | null;
  // The tallies of a collapsed folder, or null when it has none.
  talliesOf: (folder: TreeNode) => { tallies: Tally[] } | null;
  folderDelete: StatusDescriptor;
}

function underDeletedFolder(path: string, deleted: ReadonlySet<string> | null): boolean {
  if (!deleted || deleted.size === 0) return false;
  if (deleted.has(path)) return true;
  for (let cut = path.lastIndexOf('/'); cut > 0; cut = path.lastIndexOf('/', cut - 1)) {
    if (deleted.has(path.slice(0, cut))) return true;
  }
  return false;
}

const TALLIES = Symbol('tallies');

// A row's status, short of a collapsed folder's tallies (TALLIES stands in for them).
function ownStatus(node: TreeNode, inputs: RowStatusInputs): RowStatus | typeof TALLIES {
  const path = nodePath(node.id, inputs.rootId);
  if (node.type === 'folder' && node.unreadable && !node.isRoot) return unreadableDescriptor;
  if (!inputs.statuses) return null;
  if (node.type === 'file') return inputs.statuses.get(path) ?? null;
  if (node.isRoot || path === '') return null;
  if (underDeletedFolder(path, inputs.deletedFolders)) return inputs.folderDelete;
  if (node.expanded) return null;
  return TALLIES;
}

// What the Status cell of a row shows.
export function rowStatus(node: TreeNode, inputs: RowStatusInputs): RowStatus {
  const own = ownStatus(node, inputs);
  return own === TALLIES ? inputs.talliesOf(node) : own;
}

// The row's Status sort key (`statusKeyOf` of `rowStatus`), a collapsed folder's from its counts.
export function rowSortKey(node: TreeNode, inputs: RowStatusInputs, countsOf: (folder: TreeNode) => ArrayLike<number>): string {
  const own = ownStatus(node, inputs);
  return own === TALLIES ? countsKey(countsOf(node)) : statusKeyOf(own);
}
