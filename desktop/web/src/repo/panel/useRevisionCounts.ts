// File histories for the "(your/server)" counts beside the visible file names: asked for once per
// head revision, the first 200 visible files at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ServerDataValue } from '../../shell/serverData';
import { readFileHistory, type FileHistoryEntry } from '../history/types';

const BATCH = 200;

interface Cache {
  head: number | null;
  histories: Map<string, FileHistoryEntry[]>;
}

export function useRevisionCounts(headRevision: number | null, fetchFileHistories: ServerDataValue['fetchFileHistories']) {
  const [cache, setCache] = useState<Cache>({ head: null, histories: new Map() });
  const requested = useRef(new Set<string>());
  const lastVisible = useRef<string[]>([]);
  const headRef = useRef(headRevision);
  headRef.current = headRevision;
  const fetchRef = useRef(fetchFileHistories);
  fetchRef.current = fetchFileHistories;

  const request = useCallback((paths: string[]) => {
    const head = headRef.current;
    const wanted = paths.slice(0, BATCH).filter((p) => !requested.current.has(p));
    if (wanted.length === 0) return;
    for (const p of wanted) requested.current.add(p);
    const asked = requested.current;
    void fetchRef.current(wanted).then(
      (answer) => {
        if (!answer.ok) {
          for (const p of wanted) asked.delete(p);
          return;
        }
        const histories = answer.histories ?? {};
        setCache((previous) => {
          if (previous.head !== null && head !== null && previous.head > head) return previous;
          const map = previous.head === head ? new Map(previous.histories) : new Map<string, FileHistoryEntry[]>();
          for (const [path, list] of Object.entries(histories)) {
            if (Array.isArray(list)) map.set(path, readFileHistory(list));
          }
          return { head, histories: map };
        });
      },
      () => {
        for (const p of wanted) asked.delete(p);
      },
    );
  }, []);

  const onVisiblePathsChange = useCallback(
    (paths: string[]) => {
      lastVisible.current = paths;
      request(paths);
    },
    [request],
  );

  const seenHead = useRef(headRevision);
  useEffect(() => {
    if (seenHead.current === headRevision) return;
    seenHead.current = headRevision;
    requested.current = new Set();
    if (lastVisible.current.length > 0) request(lastVisible.current);
  }, [headRevision, request]);

  const historyOf = useCallback(
    (path: string): FileHistoryEntry[] | null => (cache.head === headRevision ? (cache.histories.get(path) ?? null) : null),
    [cache, headRevision],
  );

  return { onVisiblePathsChange, historyOf };
}
