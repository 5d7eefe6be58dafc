// Reading the workspace folder for the Workspace tab. One read of a folder runs at a time; calls
// made meanwhile share one follow-up read, and their promise settles when that read is done, so a
// caller that changed files sees its own change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readWorkspaceTree } from '../../shell/bridge';
import type { TreeResult } from '../../shell/records';

export type ReadState = { kind: 'idle' | 'loading' | 'ready' } | { kind: 'error'; error: string };

export interface Listing {
  folder: string;
  answer: TreeResult & { children?: unknown[]; modifiedMs?: number | null };
}

interface Queued {
  folder: string;
  promise: Promise<void>;
  resolve: () => void;
}

export function useWorkspaceRead(folder: string, onListing: (listing: Listing | null) => void) {
  const [readState, setReadState] = useState<ReadState>({ kind: 'idle' });
  const folderRef = useRef(folder);
  folderRef.current = folder;
  const listingRef = useRef(onListing);
  listingRef.current = onListing;
  const seq = useRef(0);
  const running = useRef<{ folder: string; promise: Promise<void> } | null>(null);
  const queued = useRef<Queued | null>(null);
  const alive = useRef(true);

  const start = useCallback((target: string): Promise<void> => {
    const mine = ++seq.current;
    setReadState({ kind: 'loading' });
    const promise = readWorkspaceTree(target, { hashes: true })
      .then((answer) => {
        if (mine !== seq.current || !alive.current) return;
        if (!answer || answer.ok !== true) {
          listingRef.current(null);
          setReadState({ kind: 'error', error: (answer && answer.error) || 'Could not read folder.' });
          return;
        }
        listingRef.current({ folder: target, answer });
        setReadState({ kind: 'ready' });
      })
      .finally(() => {
        if (running.current?.promise !== promise) return;
        running.current = null;
        const next = queued.current;
        queued.current = null;
        if (!next) return;
        if (next.folder !== folderRef.current || !alive.current) next.resolve();
        else void start(next.folder).then(next.resolve);
      });
    running.current = { folder: target, promise };
    return promise;
  }, []);

  const reloadWorkspace = useCallback((): Promise<void> => {
    const target = folderRef.current;
    if (!target) {
      seq.current++;
      running.current = null;
      queued.current?.resolve();
      queued.current = null;
      listingRef.current(null);
      setReadState({ kind: 'idle' });
      return Promise.resolve();
    }
    if (running.current && running.current.folder === target) {
      if (!queued.current) {
        let resolve!: () => void;
        const promise = new Promise<void>((r) => (resolve = r));
        queued.current = { folder: target, promise, resolve };
      }
      return queued.current.promise;
    }
    // Another folder: its follow-up is moot.
    queued.current?.resolve();
    queued.current = null;
    return start(target);
  }, [start]);

  useEffect(() => {
    void reloadWorkspace();
  }, [folder, reloadWorkspace]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  return { readState, reloadWorkspace };
}
