import { describe, expect, it } from 'vitest';
import { versionFraction } from '../history/graph';
import type { FileHistoryEntry } from '../history/types';

const h = (revision: number, hash: string | null, change = 'edited'): FileHistoryEntry => ({ revision, hash, change, author: 'ann', date: '', description: '' });
const abac = [h(1, 'A', 'added'), h(2, 'B'), h(3, 'A'), h(4, 'C')];
const deleted = [h(1, 'A', 'added'), h(2, null, 'deleted'), h(3, 'B', 'added'), h(4, null, 'deleted')];

describe('versionFraction', () => {
  it.each([
    ['synced at the head of A, B, A, C', abac, 'C', 'C', { your: 2, server: 2 }],
    ['synced at the dead branch B', abac, 'C', 'B', { your: 2, server: 2 }],
    ['synced at the first content', abac, 'C', 'A', { your: 1, server: 2 }],
    ['deleted, re-added, deleted: no server hash is the deleted node', deleted, null, 'B', { your: 3, server: 2 }],
    ['synced content not in the history', abac, 'C', 'Z', null],
    ['server content not in the history', abac, 'Z', 'A', null],
    ['no synced hash', abac, 'C', null, null],
    ['empty history', [], 'C', 'C', null],
    ['no history', null, 'C', 'C', null],
  ] as const)('%s', (_name, history, server, synced, expected) => {
    expect(versionFraction(history as FileHistoryEntry[] | null, server, synced)).toEqual(expected);
  });
});
