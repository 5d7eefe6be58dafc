// The revision entry the detail modal shows: the one resolved last when it is still asked for, a
// loaded row, or else one single-row page fetched for it. An answer for other inputs is dropped.
import { useEffect, useRef, useState } from 'react';
import { readPage, type PageFetcher, type RevisionEntry } from './types';

export function useRevisionEntry(
  revision: number | null,
  loaded: RevisionEntry[],
  fetchPage: PageFetcher,
): RevisionEntry | null {
  const [resolved, setResolved] = useState<RevisionEntry | null>(null);
  const resolvedRef = useRef<RevisionEntry | null>(null);
  const fromLoaded = revision === null ? null : (loaded.find((r) => r.revision === revision) ?? null);

  useEffect(() => {
    if (revision === null) return;
    if (resolvedRef.current?.revision === revision) return;
    if (fromLoaded) {
      resolvedRef.current = fromLoaded;
      setResolved(fromLoaded);
      return;
    }
    let cancelled = false;
    void Promise.resolve()
      .then(() => fetchPage({ limit: 1, before: revision + 1, paths: [], query: '' }))
      .catch(() => ({ ok: false }))
      .then((raw) => {
        if (cancelled) return;
        const page = readPage(raw, '');
        const row = page.ok ? page.revisions[0] : undefined;
        if (row && row.revision === revision) {
          resolvedRef.current = row;
          setResolved(row);
        }
      });
    return () => {
      cancelled = true;
    };
  }, [revision, fromLoaded, fetchPage]);

  if (revision === null) return null;
  if (resolved?.revision === revision) return resolved;
  return fromLoaded;
}
