// The page-wide transfer record: the latest progress event of a running pull or submit and the set
// of paths a running pull is downloading. Every mounted repository view reads it.
//
// A large pull sends one progress event per file. Copying the path set per event would make a
// 100,000-file pull quadratic, and re-rendering per event would stall the page, so the set grows in
// place (`addPullingPath`) and subscribers are told at most once per animation frame. A reader
// that derives from `pullingPaths` depends on `version`, which changes with every publish.
import { useSyncExternalStore } from 'react';
import type { TransferProgress } from '../../shell/records';

export interface TransferSnapshot {
  transfer: TransferProgress | null;
  pullingPaths: ReadonlySet<string> | null;
  version: number;
}

type Listener = () => void;

const nextFrame = (run: () => void): (() => void) => {
  if (typeof globalThis.requestAnimationFrame === 'function') {
    const id = globalThis.requestAnimationFrame(run);
    return () => globalThis.cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

// The record shown before the first progress event; a caller that knows the job's size gives it.
export function startingTransfer(
  kind: TransferProgress['kind'],
  size: { total: number; bytesTotal: number } = { total: 0, bytesTotal: 0 },
): TransferProgress {
  return { kind, path: '', done: 0, total: size.total, bytesDone: 0, bytesTotal: size.bytesTotal };
}

export function createTransferStore() {
  let transfer: TransferProgress | null = null;
  let pulling: Set<string> | null = null;
  let snapshot: TransferSnapshot = { transfer: null, pullingPaths: null, version: 0 };
  let cancel: (() => void) | null = null;
  const listeners = new Set<Listener>();

  const publish = () => {
    cancel = null;
    snapshot = { transfer, pullingPaths: pulling, version: snapshot.version + 1 };
    for (const listener of [...listeners]) listener();
  };
  const schedule = () => {
    if (!cancel) cancel = nextFrame(publish);
  };

  return {
    get: (): TransferSnapshot => snapshot,
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Replaces the given keys; `pullingPaths` is taken over (not copied) when given.
    update(change: { transfer?: TransferProgress | null; pullingPaths?: Iterable<string> | null }): void {
      if ('transfer' in change) transfer = change.transfer ?? null;
      if ('pullingPaths' in change) pulling = change.pullingPaths ? new Set(change.pullingPaths) : null;
      schedule();
    },
    // One progress event of a running transfer: the record, and for a pull the arriving path.
    progress(event: TransferProgress): void {
      transfer = event;
      if (event.kind === 'pull' && event.path !== '' && pulling && !pulling.has(event.path)) pulling.add(event.path);
      schedule();
    },
    addPullingPath(path: string): void {
      if (!pulling) pulling = new Set();
      if (pulling.has(path)) return;
      pulling.add(path);
      schedule();
    },
    // Publishes a pending change now (the end of a transfer must not wait for a frame).
    flush(): void {
      if (!cancel) return;
      cancel();
      publish();
    },
  };
}

export type TransferStore = ReturnType<typeof createTransferStore>;

export const transferStore = createTransferStore();

export function useTransferStore(store: TransferStore = transferStore): TransferSnapshot {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
