import { describe, expect, it } from 'vitest';
import { applyStatusAnswer, createVisibleStatuses, visibleStatuses } from './statusMap';
import { PullingPaths } from './transferStore';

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

  it('keeps the descriptors of unchanged facts from the result before, and makes new ones for new facts', () => {
    const first = applyStatusAnswer(answer);
    const next = applyStatusAnswer(
      {
        ...answer,
        statuses: [
          { path: 'a', status: 'outdated', detail: { headRevision: 4, withChanges: false } },
          { path: 'c', status: 'outdated', detail: { headRevision: 6, withChanges: false } },
          { path: 'n', status: 'modified', detail: null },
        ],
      },
      first,
    );
    expect(next.descriptors.get('a')).toBe(first.descriptors.get('a'));
    expect(next.descriptors.get('c')).not.toBe(first.descriptors.get('c'));
    expect(next.descriptors.get('c')!.title).toBe('Out of date — server has revision 6');
    expect(next.descriptors.get('n')!.kind).toBe('modified');
    expect(applyStatusAnswer(answer).descriptors.get('a')).not.toBe(first.descriptors.get('a'));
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

  it('follows a growing pulling set by the paths that arrived since, answering a new map when one is hidden', () => {
    const { descriptors } = applyStatusAnswer({
      ...answer,
      statuses: [...answer.statuses, { path: 'm', status: 'notAdded', detail: null }],
    });
    let lookups = 0;
    const counted = new Map(descriptors);
    counted.get = (key: string) => {
      lookups += 1;
      return Map.prototype.get.call(descriptors, key);
    };
    const follow = createVisibleStatuses();
    const pulling = new PullingPaths(['a']);
    const first = follow(counted, true, pulling);
    expect(first).toBe(counted);
    pulling.arrive('b');
    pulling.arrive('n');
    lookups = 0;
    const second = follow(counted, true, pulling);
    expect(lookups).toBe(2);
    expect(second.has('n')).toBe(false);
    expect(first.has('n')).toBe(true);
    // Nothing new: the same map, no lookups.
    lookups = 0;
    expect(follow(counted, true, pulling)).toBe(second);
    expect(lookups).toBe(0);
    pulling.arrive('m');
    const third = follow(counted, true, pulling);
    expect([...third.keys()]).toEqual(['a', 'b', 'c']);
    expect(second.has('m')).toBe(true);
    // A new answer or a new pull starts over from the whole set.
    expect(follow(descriptors, true, pulling).has('m')).toBe(false);
    expect(follow(descriptors, true, null)).toBe(descriptors);
  });
});
