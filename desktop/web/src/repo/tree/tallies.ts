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

function makeTallies(buckets: (string[] | undefined)[]): Tally[] {
  const out: Tally[] = [];
  buckets.forEach((paths, index) => {
    if (!paths || paths.length === 0) return;
    const c = TALLY_CATEGORIES[index]!;
    out.push({ key: c.key, icon: c.icon, color: c.color, count: paths.length, title: tallyTitle(paths.length, c.noun), paths });
  });
  return out;
}

// The paths marked for delete, once per status map.
export function deletedPaths(statuses: StatusMap): string[] {
  const out: string[] = [];
  statuses.forEach((descriptor, path) => {
    if (descriptor.kind === 'markedForDelete') out.push(path);
  });
  return out;
}

// The tallies of one folder: every file below it, at any depth, by category, and the deleted
// files under it that have no node. `deletes` (from `deletedPaths`) saves a pass over the map.
export function folderTallies(folder: TreeNode, statuses: StatusMap, rootId: string, deletes?: readonly string[]): Tally[] {
  const buckets: string[][] = TALLY_CATEGORIES.map(() => []);
  const walk = (list: TreeNode[] | undefined) => {
    for (const node of list ?? []) {
      if (node.type === 'folder') {
        walk(node.children);
        continue;
      }
      const path = nodePath(node.id, rootId);
      const descriptor = statuses.get(path);
      const index = descriptor ? CATEGORY_OF_KIND.get(descriptor.kind) : undefined;
      if (index !== undefined) buckets[index]!.push(path);
    }
  };
  walk(folder.children);
  const prefix = `${nodePath(folder.id, rootId)}/`;
  const marked = buckets[DELETE_INDEX]!;
  const candidates = (deletes ?? deletedPaths(statuses)).filter((path) => path.startsWith(prefix));
  if (candidates.length > 0) {
    const seen = new Set(marked);
    for (const path of candidates) if (!seen.has(path)) marked.push(path);
  }
  marked.sort();
  return makeTallies(buckets);
}

// The tallies of every folder below the root in one bottom-up pass: folder id -> tallies (absent
// when a folder has none). Gives the same lists as `folderTallies` of each folder.
export function allFolderTallies(nodes: TreeNode[], statuses: StatusMap, rootId: string): Map<string, Tally[]> {
  const result = new Map<string, Tally[]>();
  if (statuses.size === 0) return result;
  const extra = new Map<string, string[]>();
  const deletes = deletedPaths(statuses);
  if (deletes.length > 0) {
    const folderByPath = new Map<string, string>();
    const filePaths = new Set<string>();
    const index = (list: TreeNode[] | undefined) => {
      for (const node of list ?? []) {
        const path = nodePath(node.id, rootId);
        if (node.type === 'folder') {
          if (path) folderByPath.set(path, node.id);
          index(node.children);
        } else {
          filePaths.add(path);
        }
      }
    };
    index(nodes);
    // Deleted files that no longer have a node still count in every folder above them.
    for (const path of deletes) {
      if (filePaths.has(path)) continue;
      for (let cut = path.lastIndexOf('/'); cut > 0; cut = path.lastIndexOf('/', cut - 1)) {
        const id = folderByPath.get(path.slice(0, cut));
        if (id === undefined) continue;
        let list = extra.get(id);
        if (!list) extra.set(id, (list = []));
        list.push(path);
      }
    }
  }

  // Buckets of a subtree; a folder's own lists are its children's concatenated.
  const visit = (node: TreeNode): (string[] | undefined)[] => {
    const buckets: (string[] | undefined)[] = [];
    // The root shows no tallies, so nothing is gathered into it.
    const isRoot = node.isRoot === true || node.id === rootId;
    for (const child of node.children ?? []) {
      if (child.type === 'folder') {
        const below = visit(child);
        if (isRoot) continue;
        for (let i = 0; i < below.length; i++) {
          const list = below[i];
          if (!list || list.length === 0) continue;
          const mine = buckets[i];
          if (mine) for (const p of list) mine.push(p);
          else buckets[i] = list.slice();
        }
        continue;
      }
      const path = nodePath(child.id, rootId);
      const descriptor = statuses.get(path);
      const i = descriptor ? CATEGORY_OF_KIND.get(descriptor.kind) : undefined;
      if (i === undefined) continue;
      (buckets[i] ??= []).push(path);
    }
    const orphans = extra.get(node.id);
    const marked = buckets[DELETE_INDEX];
    const own = orphans ? (marked ?? []).concat(orphans) : marked;
    if (!isRoot) {
      const shown = buckets.slice();
      if (own) shown[DELETE_INDEX] = own.slice().sort();
      const tallies = makeTallies(shown);
      if (tallies.length > 0) result.set(node.id, tallies);
    }
    return buckets;
  };
  for (const node of nodes) if (node.type === 'folder') visit(node);
  return result;
}

// A status chip: a file's status, or a folder's own state.
export type ChipDescriptor = Omit<StatusDescriptor, 'kind'> & { kind: StatusDescriptor['kind'] | 'unreadable' };

export type RowStatus = ChipDescriptor | { tallies: Tally[] } | null;

export function isTallies(status: RowStatus): status is { tallies: Tally[] } {
  return status !== null && 'tallies' in status;
}

// The Status column's sort key: empty without a status, the label of a descriptor, and for
// tallies the first category's place and a count that puts larger folders first.
export function statusKeyOf(status: RowStatus): string {
  if (!status) return '';
  if (!isTallies(status)) return status.label;
  const first = status.tallies[0];
  if (!first) return '';
  const place = TALLY_CATEGORIES.findIndex((c) => c.key === first.key);
  return `${String(place).padStart(2, '0')}-${String(Math.max(0, 999 - first.count)).padStart(3, '0')}`;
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

// What the Status cell of a row shows.
export function rowStatus(node: TreeNode, inputs: RowStatusInputs): RowStatus {
  const path = nodePath(node.id, inputs.rootId);
  if (node.type === 'folder' && node.unreadable && !node.isRoot) return unreadableDescriptor;
  if (!inputs.statuses) return null;
  if (node.type === 'file') return inputs.statuses.get(path) ?? null;
  if (node.isRoot || path === '') return null;
  if (underDeletedFolder(path, inputs.deletedFolders)) return inputs.folderDelete;
  if (node.expanded) return null;
  return inputs.talliesOf(node);
}
