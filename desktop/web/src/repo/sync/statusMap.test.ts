import { describe, expect, it } from 'vitest';
import { applyStatusAnswer, visibleStatuses } from './statusMap';

const answer = {
  statuses: [
    { path: 'a', status: 'outdated', detail: { headRevision: 4, withChanges: false } },
    { path: 'b', status: 'outdated', detail: { headRevision: 4, withChanges: false } },
    { path: 'c', status: 'outdated', detail: { headRevision: 5, withChanges: false } },
    { path: 'n', status: 'notAdded', detail: null },
    { path: 'x', status: 'ignoredByNobody', detail: null },
  ],
  serverFiles: { a: { hash: 'h', sizeBytes: 1, headRevision: 4 }, odd: { hash: 7, sizeBytes: 'big' } },
  vanished: [],
};

describe('applyStatusAnswer', () => {
  it('keys every status, describes the known ones and shares descriptors of equal facts', () => {
    const r = applyStatusAnswer(answer);
    expect([...r.keys]).toEqual([['a', 'outdated'], ['b', 'outdated'], ['c', 'outdated'], ['n', 'notAdded'], ['x', 'ignoredByNobody']]);
    expect([...r.descriptors.keys()]).toEqual(['a', 'b', 'c', 'n']);
    expect(r.descriptors.get('a')).toBe(r.descriptors.get('b'));
    expect(r.descriptors.get('c')!.title).toBe('Out of date — server has revision 5');
    expect(r.serverFiles.get('a')).toEqual({ hash: 'h', sizeBytes: 1, headRevision: 4 });
    expect(r.serverFiles.get('odd')).toEqual({ hash: null, sizeBytes: 0, headRevision: null });
  });

  it('hides "not added" before the depot tree and for paths being pulled, and copies only then', () => {
    const { descriptors } = applyStatusAnswer(answer);
    expect(visibleStatuses(descriptors, false, null).has('n')).toBe(false);
    expect(visibleStatuses(descriptors, true, null)).toBe(descriptors);
    expect(visibleStatuses(descriptors, true, new Set(['a', 'zzz']))).toBe(descriptors);
    const hidden = visibleStatuses(descriptors, true, new Set(['n']));
    expect([...hidden.keys()]).toEqual(['a', 'b', 'c']);
    expect(descriptors.has('n')).toBe(true);
  });
});
