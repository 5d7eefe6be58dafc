// Pages of the project's revisions, newest first, loaded on demand. A change of the filter, the
// query, the page size, the fetcher or the head revision loads the first page again while the old
// rows stay; only the answer of the latest request is applied.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readPage, type PageFetcher, type RevisionEntry } from './types';

export const PAGE_ERROR = 'Could not load history.';

export interface RevisionPages {
  revisions: RevisionEntry[];
  loading: boolean;
  hasMore: boolean;
  loadMore: () => void;
  error: string | null;
  retry: () => void;
}

export function useRevisionPages({
  fetchPage,
  pageSize = 50,
  paths,
  query = '',
  headRevision,
}: {
  fetchPage: PageFetcher;
  pageSize?: number;
  paths: string[];
  query?: string;
  headRevision: number;
}): RevisionPages {
  const [revisions, setRevisions] = useState<RevisionEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [hasMore, setHasMore] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const inFlight = useRef(false);
  const cursor = useRef<number | null>(null);
  const lastCursor = useRef<number | null>(null);
  const hasMoreRef = useRef(true);
  const pathsKey = JSON.stringify(paths);
  // The inputs of the latest render, read by the loader without making it change identity.
  const inputs = useRef({ fetchPage, pageSize, paths, query });
  inputs.current = { fetchPage, pageSize, paths, query };

  const load = useCallback((before: number | null) => {
    const mine = ++seq.current;
    inFlight.current = true;
    lastCursor.current = before;
    setLoading(true);
    const { fetchPage: fetcher, pageSize: limit, paths: filter, query: q } = inputs.current;
    let answer: ReturnType<PageFetcher>;
    try {
      answer = fetcher({ limit, before, paths: filter, query: q });
    } catch (failure) {
      answer = Promise.resolve({ ok: false, error: failure instanceof Error ? failure.message : '' });
    }
    void answer
      .catch(() => ({ ok: false }))
      .then((raw) => {
        if (mine !== seq.current) return;
        inFlight.current = false;
        const page = readPage(raw, PAGE_ERROR);
        if (!page.ok) {
          setError(page.error);
          hasMoreRef.current = false;
          setHasMore(false);
          setLoading(false);
          return;
        }
        setError(null);
        setRevisions((previous) => (before === null ? page.revisions : [...previous, ...page.revisions]));
        cursor.current = page.nextBefore;
        hasMoreRef.current = page.nextBefore !== null;
        setHasMore(page.nextBefore !== null);
        setLoading(false);
      });
  }, []);

  useEffect(() => {
    cursor.current = null;
    hasMoreRef.current = true;
    setHasMore(true);
    load(null);
    return () => {
      seq.current++;
      inFlight.current = false;
    };
    // The path filter is compared by its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathsKey, query, pageSize, fetchPage, headRevision, load]);

  const loadMore = useCallback(() => {
    if (inFlight.current || !hasMoreRef.current || cursor.current === null) return;
    load(cursor.current);
  }, [load]);

  const retry = useCallback(() => {
    if (inFlight.current) return;
    load(lastCursor.current);
  }, [load]);

  return { revisions, loading, hasMore, loadMore, error, retry };
}
