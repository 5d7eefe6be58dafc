import { act, renderHook } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import type { PageRequest, RawResult } from './types';
import { useRevisionEntry } from './useRevisionEntry';
import { useRevisionPages } from './useRevisionPages';

// A fetcher whose answers the test hands out one by one, in any order.
function fakeFetcher() {
  const calls: { request: PageRequest; answer: (raw: RawResult) => Promise<void> }[] = [];
  const fetchPage = (request: PageRequest) =>
    new Promise<RawResult>((resolve) => {
      calls.push({
        request,
        answer: async (raw) => {
          await act(async () => resolve(raw));
        },
      });
    });
  return { fetchPage, calls };
}

const rows = (...numbers: number[]) =>
  numbers.map((revision) => ({ revision, date: 'd', author: 'a', description: `r${revision}`, changes: [] }));
const page = (numbers: number[], nextBefore: number | null): RawResult => ({ ok: true, revisions: rows(...numbers), nextBefore });
const numbers = (result: { revisions: { revision: number }[] }) => result.revisions.map((r) => r.revision);

describe('useRevisionPages', () => {
  test('pages on with the cursor; a failure ends paging; retry repeats the failed cursor', async () => {
    const { fetchPage, calls } = fakeFetcher();
    const { result } = renderHook(() => useRevisionPages({ fetchPage, pageSize: 2, paths: ['a'], query: 'q', headRevision: 9 }));
    expect(result.current).toMatchObject({ loading: true, hasMore: true, revisions: [], error: null });
    expect(calls.map((c) => c.request)).toEqual([{ limit: 2, before: null, paths: ['a'], query: 'q' }]);
    await calls[0]!.answer(page([9, 8], 8));
    expect(numbers(result.current)).toEqual([9, 8]);
    expect(result.current).toMatchObject({ loading: false, hasMore: true });

    act(() => result.current.loadMore());
    act(() => result.current.loadMore()); // ignored while one is in flight
    expect(calls).toHaveLength(2);
    expect(calls[1]!.request.before).toBe(8);
    await calls[1]!.answer({ ok: false, error: 'boom' });
    expect(result.current).toMatchObject({ error: 'boom', hasMore: false, loading: false });
    expect(numbers(result.current)).toEqual([9, 8]);
    act(() => result.current.loadMore());
    expect(calls).toHaveLength(2);

    act(() => result.current.retry());
    expect(calls[2]!.request.before).toBe(8);
    await calls[2]!.answer({ ok: false });
    expect(result.current.error).toBe('Could not load history.');
    act(() => result.current.retry());
    await calls[3]!.answer(page([7], null));
    expect(numbers(result.current)).toEqual([9, 8, 7]);
    expect(result.current).toMatchObject({ error: null, hasMore: false });
    act(() => result.current.loadMore());
    expect(calls).toHaveLength(4);
  });

  test('a new head revision reloads page one, keeping old rows until it answers; stale answers are dropped', async () => {
    const { fetchPage, calls } = fakeFetcher();
    const { result, rerender } = renderHook((props: { head: number; paths: string[] }) =>
      useRevisionPages({ fetchPage, paths: props.paths, headRevision: props.head }),
    { initialProps: { head: 3, paths: [] as string[] } });
    await calls[0]!.answer(page([3, 2], 2));
    act(() => result.current.loadMore());
    rerender({ head: 4, paths: [] });
    expect(calls.map((c) => c.request.before)).toEqual([null, 2, null]);
    expect(numbers(result.current)).toEqual([3, 2]);
    expect(result.current.loading).toBe(true);
    await calls[1]!.answer(page([1], null)); // the older page answers after the reload began
    expect(numbers(result.current)).toEqual([3, 2]);
    await calls[2]!.answer(page([4, 3], 3));
    expect(numbers(result.current)).toEqual([4, 3]);
    expect(result.current.hasMore).toBe(true);

    rerender({ head: 4, paths: [] }); // an equal filter in a new array is no change
    expect(calls).toHaveLength(3);
    rerender({ head: 4, paths: ['x'] });
    expect(calls).toHaveLength(4);
  });

  test('answers after unmount are dropped', async () => {
    const { fetchPage, calls } = fakeFetcher();
    const { result, unmount } = renderHook(() => useRevisionPages({ fetchPage, paths: [], headRevision: 1 }));
    unmount();
    await calls[0]!.answer(page([1], null));
    expect(result.current.revisions).toEqual([]);
  });
});

describe('useRevisionEntry', () => {
  test('a loaded row, else one single-row page; another revision in the answer opens nothing', async () => {
    const { fetchPage, calls } = fakeFetcher();
    const loaded = rows(10, 9);
    const { result, rerender } = renderHook((props: { revision: number | null }) =>
      useRevisionEntry(props.revision, loaded, fetchPage),
    { initialProps: { revision: null as number | null } });
    expect(result.current).toBeNull();
    rerender({ revision: 9 });
    expect(result.current?.revision).toBe(9);
    expect(calls).toHaveLength(0);

    rerender({ revision: 4 });
    await act(async () => {});
    expect(result.current).toBeNull();
    expect(calls[0]!.request).toEqual({ limit: 1, before: 5, paths: [], query: '' });
    await calls[0]!.answer(page([3], 2));
    expect(result.current).toBeNull();

    rerender({ revision: 5 });
    await act(async () => {});
    await calls[1]!.answer(page([5], 4));
    expect(result.current?.revision).toBe(5);
  });

  test('a change of revision before the answer cancels it', async () => {
    const { fetchPage, calls } = fakeFetcher();
    const loaded = rows(10);
    const { result, rerender } = renderHook((props: { revision: number | null }) =>
      useRevisionEntry(props.revision, loaded, fetchPage),
    { initialProps: { revision: 4 as number | null } });
    await act(async () => {});
    rerender({ revision: 10 });
    await calls[0]!.answer(page([4], null));
    expect(result.current?.revision).toBe(10);
    rerender({ revision: 4 });
    expect(result.current).toBeNull();
  });
});
