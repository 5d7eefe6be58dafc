import { describe, expect, it } from 'vitest';
import type { StatusDescriptor, TreeNode } from '../tree/model';
import { serverStatuses, withAncestors, withoutDeleted, withoutUnreadableDeletes } from './panelTrees';

const d = (kind: string) => ({ kind, label: kind }) as unknown as StatusDescriptor;

describe('panel trees', () => {
  it('hides deletes under an unreadable folder unless the changelist holds them', () => {
    const statuses = new Map([
      ['art/a.png', d('markedForDelete')],
      ['art/b.png', d('markedForDelete')],
      ['art/c.png', d('modified')],
      ['artwork/d.png', d('markedForDelete')],
    ]);
    const shown = withoutUnreadableDeletes(statuses, ['art'], new Set(['art/b.png']));
    expect([...shown.keys()]).toEqual(['art/b.png', 'art/c.png', 'artwork/d.png']);
    expect(withoutUnreadableDeletes(statuses, [], new Set())).toBe(statuses);
  });

  it('keeps the Server tab to locks and deletes, and the Workspace tree without deleted files and folders', () => {
    const statuses = new Map([
      ['a', d('modified')],
      ['b', d('notAdded')],
      ['c', d('checkedOutByMe')],
      ['d', d('lockedByOther')],
      ['e', d('markedForDelete')],
    ]);
    expect([...serverStatuses(statuses).keys()]).toEqual(['c', 'd', 'e']);
    const f = (name: string, id: string): TreeNode => ({ id, name, type: 'file', size: '', modified: '' });
    const tree: TreeNode[] = [
      {
        id: '/w/',
        name: '/w/',
        type: 'folder',
        size: '',
        modified: '',
        isRoot: true,
        children: [
          { id: '/w/old', name: 'old', type: 'folder', size: '', modified: '', children: [f('x', '/w/old/x')] },
          f('gone.txt', '/w/gone.txt'),
          f('kept.txt', '/w/kept.txt'),
        ],
      },
    ];
    expect(withoutDeleted(tree, '/w/', new Set(), new Set())).toBe(tree);
    expect(withoutDeleted(tree, '/w/', new Set(['gone.txt']), new Set(['old']))[0]!.children!.map((n) => n.name)).toEqual(['kept.txt']);
    expect(withAncestors(['a/b/c.txt', 'a/d.txt']).sort()).toEqual(['a', 'a/b', 'a/b/c.txt', 'a/d.txt']);
  });
});
