import { describe, expect, it } from 'vitest';
import { buildRootTree, folderDeleteDescriptor, sortTree, type SourceNode, type StatusDescriptor, type TreeNode } from './model';
import { FolderCounts, NodePaths, changedPaths, countsKey, deletedPaths, folderTallies, rowSortKey, rowStatus, statusKeyOf, unreadableDescriptor, type StatusMap } from './tallies';

const ROOT = '/ws/';
const TALLY_KEYS = ['checkedOutByMe', 'markedForAdd', 'notAdded', 'markedForDelete', 'outdated', 'modified', 'lockedElsewhere'];
const d = (kind: string, label = kind): StatusDescriptor => ({ kind: kind as StatusDescriptor['kind'], icon: `assets/${kind}.svg`, color: 'red', label, title: kind, text: '' });
const file = (name: string): SourceNode => ({ name, type: 'file', sizeBytes: 1, modifiedMs: 0 });
const dir = (name: string, children: SourceNode[], extra: Partial<SourceNode> = {}): SourceNode => ({ name, type: 'folder', children, ...extra });
const find = (nodes: TreeNode[], id: string): TreeNode => flattenAll(nodes).find((n) => n.id === id)!;
function flattenAll(nodes: TreeNode[]): TreeNode[] {
  return nodes.flatMap((n) => [n, ...flattenAll(n.children ?? [])]);
}

const tree = buildRootTree(
  [
    dir('art', [file('a.png'), file('b.png'), file('c.png'), dir('deep', [file('x.bin'), file('y.bin')])]),
    dir('docs', [file('intro.txt')]),
    dir('empty', []),
    file('top.txt'),
  ],
  ROOT,
  ROOT,
  0,
);

const statuses: StatusMap = new Map([
  ['art/a.png', d('checkedOutByMe', 'Checked out')],
  ['art/deep/x.bin', d('checkedOutByMe', 'Checked out')],
  ['art/b.png', d('modified', 'Modified')],
  ['art/deep/y.bin', d('namingIssue', 'Naming issue')],
  ['art/gone/z.txt', d('markedForDelete')],
  ['art/deep/old.txt', d('markedForDelete')],
  ['docs/intro.txt', d('lockedByOther', 'Checked out by Ann')],
  ['top.txt', d('notAdded', 'Not added')],
]);

describe('folderTallies', () => {
  it('counts every file below a folder by category, in display order, with deleted files that have no row', () => {
    const tallies = folderTallies(find(tree, `${ROOT}art`), statuses, ROOT);
    expect(tallies.map((t) => [t.key, t.count, t.title, t.color])).toEqual([
      ['checkedOutByMe', 2, '2 files checked out by you', 'pale-green'],
      ['markedForDelete', 2, '2 files marked for delete', 'red'],
      ['modified', 2, '2 files modified', 'orange'],
    ]);
    expect(tallies[1]!.paths).toEqual(['art/deep/old.txt', 'art/gone/z.txt']);
    expect(folderTallies(find(tree, `${ROOT}docs`), statuses, ROOT).map((t) => t.title)).toEqual(['1 file checked out elsewhere']);
    expect(folderTallies(find(tree, `${ROOT}empty`), statuses, ROOT)).toEqual([]);
  });

  it('counts per folder, added up from the folders below, agree with each folder’s tallies', () => {
    const counts = new FolderCounts(tree, statuses, new NodePaths(ROOT));
    for (const node of flattenAll(tree)) {
      if (node.type !== 'folder' || node.isRoot) continue;
      const one = folderTallies(node, statuses, ROOT);
      const expected = TALLY_KEYS.map((key) => one.find((t) => t.key === key)?.count ?? 0);
      expect([...counts.of(node)]).toEqual(expected);
    }
    // Deleted files without a node count in every folder above them that exists.
    expect(counts.of(find(tree, `${ROOT}art`))[3]).toBe(2);
    expect(counts.of(find(tree, `${ROOT}art/deep`))[3]).toBe(1);
  });
});

describe('row status and the status sort', () => {
  const inputs = (deleted: string[] = []) => ({
    rootId: ROOT,
    statuses,
    deletedFolders: new Set(deleted),
    talliesOf: (folder: TreeNode) => {
      const tallies = folderTallies(folder, statuses, ROOT);
      return tallies.length > 0 ? { tallies } : null;
    },
    folderDelete: folderDeleteDescriptor,
  });

  it('shows tallies on collapsed folders only, the folder delete on and under deleted folders, nothing on the root', () => {
    const art = find(tree, `${ROOT}art`);
    expect(rowStatus(art, inputs())).toMatchObject({ tallies: [{ key: 'checkedOutByMe' }, {}, {}] });
    expect(rowStatus({ ...art, expanded: true }, inputs())).toBeNull();
    expect(rowStatus(find(tree, `${ROOT}art/deep`), inputs(['art']))).toBe(folderDeleteDescriptor);
    expect(rowStatus(find(tree, `${ROOT}art/a.png`), inputs(['art']))).toBe(statuses.get('art/a.png'));
    expect(rowStatus(tree[0]!, inputs())).toBeNull();
    expect(rowStatus(find(tree, `${ROOT}art`), { ...inputs(), statuses: null })).toBeNull();
  });

  it('keeps an unreadable folder from passing for an empty one', () => {
    const [root] = buildRootTree([dir('locked', [], { unreadable: true })], ROOT, ROOT, 0);
    const locked = root!.children![0]!;
    expect(locked.unreadable).toBe(true);
    expect(rowStatus(locked, { ...inputs(), statuses: null })).toBe(unreadableDescriptor);
    expect(statusKeyOf(unreadableDescriptor)).toBe('Unreadable');
  });

  it('sorts rows without a status first, then collapsed folders by their first tally, then files by label', () => {
    const key = (node: TreeNode) => statusKeyOf(rowStatus(node, inputs()));
    expect(key(find(tree, `${ROOT}art`))).toBe('00-997');
    expect(key(find(tree, `${ROOT}docs`))).toBe('06-998');
    expect(key(find(tree, `${ROOT}empty`))).toBe('');
    const sorted = sortTree(tree, { column: 'status', direction: 'asc' }, key);
    expect(sorted[0]!.children!.map((n) => n.name)).toEqual(['empty', 'art', 'docs', 'top.txt']);
    const inArt = sortTree([{ ...find(tree, `${ROOT}art`), expanded: true }], { column: 'status', direction: 'asc' }, key);
    expect(inArt[0]!.children!.map((n) => n.name)).toEqual(['c.png', 'deep', 'a.png', 'b.png']);
  });

  it('keys a folder by its first category and a count that puts larger folders first, alike each time it is asked', () => {
    const keys: [number[], string][] = [
      [[3, 0, 0, 0, 0, 0, 0], '00-996'],
      [[0, 4, 0, 0, 0, 0, 0], '01-995'],
      [[0, 0, 0, 0, 0, 0, 3], '06-996'],
      [[0, 0, 2, 0, 9, 0, 0], '02-997'],
      [[0, 0, 0, 0, 0, 999, 1], '05-000'],
      [[0, 0, 0, 0, 0, 4000, 0], '05-000'],
      [[0, 0, 0, 0, 0, 0, 0], ''],
    ];
    for (let round = 0; round < 2; round++) {
      expect(keys.map(([counts]) => countsKey(counts))).toEqual(keys.map(([, key]) => key));
    }
  });

  it('sorts collapsed folders by their counts with the same keys their tallies give', () => {
    const counts = new FolderCounts(tree, statuses, new NodePaths(ROOT));
    for (const deleted of [[], ['art']]) {
      for (const node of flattenAll(tree)) {
        expect(rowSortKey(node, inputs(deleted), (folder) => counts.of(folder))).toBe(statusKeyOf(rowStatus(node, inputs(deleted))));
      }
    }
  });
});

describe('FolderCounts.next', () => {
  const counted = (counts: FolderCounts) =>
    flattenAll(tree)
      .filter((node) => node.type === 'folder')
      .map((node) => [node.id, [...counts.of(node)]]);
  const edit = (changes: [string, StatusDescriptor | null][], base: StatusMap = statuses) => {
    const next = new Map(base);
    for (const [path, descriptor] of changes) {
      if (descriptor) next.set(path, descriptor);
      else next.delete(path);
    }
    return next;
  };
  const same = (path: string) => statuses.get(path)!;

  it.each<[string, [string, StatusDescriptor | null][]]>([
    ['a file changes category', [['art/b.png', d('outdated')]]],
    ['a file deep down changes category', [['art/deep/x.bin', d('modified')]]],
    ['files change within one category', [['art/b.png', d('namingIssue')], ['art/deep/y.bin', d('modified')]]],
    ['a status appears on a file without one', [['art/c.png', d('notAdded')]]],
    ['a status goes', [['docs/intro.txt', null]]],
    ['a file of the top folder changes', [['top.txt', d('checkedOutByMe')]]],
    ['a path without a node changes', [['art/none.png', d('modified')]]],
    ['a file is marked for delete', [['art/a.png', d('markedForDelete')]]],
    ['a deleted file without a node is restored', [['art/gone/z.txt', null]]],
    ['every status changes', [...statuses.keys()].map((path) => [path, d('outdated')] as [string, StatusDescriptor])],
  ])('moves the counts carried over as counting afresh would: %s', (_, changes) => {
    const before = new FolderCounts(tree, statuses, new NodePaths(ROOT));
    counted(before);
    const after = edit(changes);
    expect(counted(before.next(after))).toEqual(counted(new FolderCounts(tree, after, new NodePaths(ROOT))));
    const marked = [...after].filter(([, descriptor]) => descriptor.kind === 'markedForDelete').map(([path]) => path);
    expect([...deletedPaths(after)].sort()).toEqual(marked.sort());
    // The counts it came from stay those of the old statuses.
    expect(counted(before)).toEqual(counted(new FolderCounts(tree, statuses, new NodePaths(ROOT))));
  });

  it('moves the counts of folders counted before the folder they lie in, once that one is counted too', () => {
    const art = find(tree, `${ROOT}art`);
    const deep = find(tree, `${ROOT}art/deep`);
    const first = new FolderCounts(tree, statuses, new NodePaths(ROOT));
    first.of(deep);
    const second = first.next(edit([['art/deep/x.bin', d('outdated')]]));
    // The folders above are counted only now, from the new statuses.
    counted(second);
    const third = edit([['art/deep/x.bin', d('outdated')], ['art/deep/y.bin', d('notAdded')]]);
    const last = second.next(third);
    expect(counted(last)).toEqual(counted(new FolderCounts(tree, third, new NodePaths(ROOT))));
    // Had the move stopped at art/deep, art would still count art/deep/y.bin as modified.
    expect([...last.of(art)]).toEqual([1, 0, 1, 2, 1, 1, 0]);
  });

  it('finds the changes when the new map lists its paths in another order', () => {
    const reordered = new Map([...statuses].reverse());
    reordered.set('art/b.png', d('outdated'));
    const before = new FolderCounts(tree, statuses, new NodePaths(ROOT));
    counted(before);
    expect(counted(before.next(reordered))).toEqual(counted(new FolderCounts(tree, reordered, new NodePaths(ROOT))));
    expect(changedPaths(statuses, reordered)).toEqual(['art/b.png']);
    expect(changedPaths(statuses, edit([['top.txt', null]]))).toEqual(['top.txt']);
    expect(changedPaths(statuses, edit([['art/a.png', same('art/a.png')]]))).toEqual([]);
  });
});
