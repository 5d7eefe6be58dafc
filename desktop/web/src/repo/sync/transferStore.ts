// The page-wide transfer record: the latest progress event of a running pull or submit and the set
// of paths a running pull is downloading. Every mounted repository view reads it.
//
// A large pull sends one progress event per file. An event only takes the place of the latest
// and, for a pull, appends its path to a list: the set indexes that list when it is asked, and
// readers that follow a growing set read the paths added since they last looked
// (`PullingPaths.arrivedSince`). Subscribers are told at most once per animation frame. A reader
// that derives from `pullingPaths` depends on `version`, which changes with every publish.
import { useSyncExternalStore } from 'react';
import type { TransferProgress } from '../../shell/records';

// The paths a running pull is bringing in: those planned when it started and those its progress
// events named since. It grows in place while the pull runs.
export class PullingPaths implements Iterable<string> {
  private readonly index: Set<string>;
  private readonly arrived: string[] = [];
  private indexed = 0;

  constructor(planned: Iterable<string>) {
    this.index = new Set(planned);
  }

  // A path an event named; indexed when the set is next asked.
  arrive(path: string): void {
    if (this.arrived[this.arrived.length - 1] !== path) this.arrived.push(path);
  }

  // How many paths events have named so far, repeats included: a mark for `arrivedSince`.
  get arrivals(): number {
    return this.arrived.length;
  }

  // The paths events named after `mark` (an earlier `arrivals`), in order, repeats included.
  arrivedSince(mark: number): readonly string[] {
    return this.arrived.slice(mark);
  }

  private catchUp(): Set<string> {
    for (; this.indexed < this.arrived.length; this.indexed++) this.index.add(this.arrived[this.indexed]!);
    return this.index;
  }

  has(path: string): boolean {
    return this.catchUp().has(path);
  }

  get size(): number {
    return this.catchUp().size;
  }

  [Symbol.iterator](): Iterator<string> {
    return this.catchUp().values();
  }
}

export interface TransferSnapshot {
  transfer: TransferProgress | null;
  pullingPaths: PullingPaths | null;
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
  let pulling: PullingPaths | null = null;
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
    // Replaces the given keys; `pullingPaths` starts a new set from the given paths.
    update(change: { transfer?: TransferProgress | null; pullingPaths?: Iterable<string> | null }): void {
      if ('transfer' in change) transfer = change.transfer ?? null;
      if ('pullingPaths' in change) pulling = change.pullingPaths ? new PullingPaths(change.pullingPaths) : null;
      schedule();
    },
    // One progress event of a running transfer: it becomes the latest, and a pull's path joins
    // the pulling set. Nothing else happens before the frame publishes.
    progress(event: TransferProgress): void {
      transfer = event;
      if (pulling && event.kind === 'pull' && event.path !== '') pulling.arrive(event.path);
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
