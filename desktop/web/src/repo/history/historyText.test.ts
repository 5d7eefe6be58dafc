import { expect, it } from 'vitest';
import { anchorFile } from './historyText';

it('finds the graph’s file in a folder of 300,000 files', () => {
  const children = Array.from({ length: 300_000 }, (_, i) => ({ id: `Demo/big/f${i}.txt`, type: 'file' }));
  const tree = [{ id: 'Demo/', type: 'folder', children: [{ id: 'Demo/big', type: 'folder', children }] }];
  const selection = { selectedIds: new Set(['Demo/big/f299999.txt']), tree, anchorId: 'Demo/big/f299999.txt' };
  expect(anchorFile(selection)).toBe('big/f299999.txt');
  expect(anchorFile({ ...selection, anchorId: 'Demo/big' })).toBeNull();
});
