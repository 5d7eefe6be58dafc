import { describe, expect, it } from 'vitest';
import { inScope, selectionScope } from './scope';
import type { ScopeNode } from './types';

const file = (id: string): ScopeNode => ({ id, type: 'file' });
const folder = (id: string, children: ScopeNode[]): ScopeNode => ({ id, type: 'folder', children });
const TREE: ScopeNode[] = [
  {
    id: 'Demo/',
    type: 'folder',
    isRoot: true,
    children: [folder('Demo/art', [file('Demo/art/big tree.png'), folder('Demo/art/old', [file('Demo/art/old/a.png')])]), file('Demo/it\'s.txt')],
  },
];

describe('selectionScope', () => {
  it.each([
    ['nothing selected', [], { hasRoot: false, files: [], folders: [] }],
    ['the root', ['Demo/'], { hasRoot: true, files: [], folders: [] }],
    ['a folder and a file, in tree order', ["Demo/it's.txt", 'Demo/art'], { hasRoot: false, files: ["it's.txt"], folders: ['art'] }],
    ['nested folder', ['Demo/art/old'], { hasRoot: false, files: [], folders: ['art/old'] }],
    ['ids not in the tree are ignored', ['Demo/gone.txt', 'Other/x'], { hasRoot: false, files: [], folders: [] }],
  ])('%s', (_name, ids, expected) => {
    expect(selectionScope({ selectedIds: new Set(ids), tree: TREE, anchorId: null }, 'Demo/')).toEqual(expected);
  });

  it('takes the root by its id when the node has no root flag, and no tree as empty', () => {
    const bare: ScopeNode[] = [{ id: '/ws/', type: 'folder', children: [file('/ws/a.txt')] }];
    expect(selectionScope({ selectedIds: new Set(['/ws/']), tree: bare, anchorId: null }, '/ws/').hasRoot).toBe(true);
    expect(selectionScope({ selectedIds: new Set(['/ws/']), tree: null, anchorId: null }, '/ws/').hasRoot).toBe(false);
  });
});

describe('inScope', () => {
  const scope = { hasRoot: false, files: ['docs/a.txt'], folders: ['art', 'x/y'] };
  it.each([
    ['docs/a.txt', true],
    ['docs/b.txt', false],
    ['art/big tree.png', true],
    ['art/old/a.png', true],
    ['art', false], // a folder is not in its own scope
    ['artwork/a.png', false],
    ['x/y/z', true],
    ['x/z', false],
    ['x', false],
  ])('%s → %s', (path, expected) => {
    expect(inScope(scope, path)).toBe(expected);
  });

  it('the root covers everything, an empty scope nothing', () => {
    expect(inScope({ hasRoot: true, files: [], folders: [] }, 'any/where')).toBe(true);
    expect(inScope({ hasRoot: false, files: [], folders: [] }, 'a')).toBe(false);
  });
});
