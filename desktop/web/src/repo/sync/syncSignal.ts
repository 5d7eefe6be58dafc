// The page-wide signal between the console and the workspace sync state. A console command may
// rewrite the changelist and the synced manifest behind the page's back, and may delete or restore
// workspace files while it runs:
//   syncSignal.beginRun();                 // before the line is sent
//   ... await runConsoleCommand(...) ...
//   syncSignal.endRun({ reload: true });   // after it answered; reload: the records changed
// While a run is in flight the sync state marks no local deletions and does not rewrite the
// manifest (the files it sees missing may be mid-restore); each reload bumps `reloadSeq`, and
// every mounted sync state loads both records again.
import { useSyncExternalStore } from 'react';

export interface SyncSignalState {
  runs: number; // console runs in flight
  reloadSeq: number; // bumped whenever the records must be loaded again
}

type Listener = () => void;

function createSyncSignal() {
  let state: SyncSignalState = { runs: 0, reloadSeq: 0 };
  const listeners = new Set<Listener>();
  const publish = (next: SyncSignalState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: (): SyncSignalState => state,
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    beginRun(): void {
      publish({ ...state, runs: state.runs + 1 });
    },
    // Ends one run; with `reload` the records are loaded again.
    endRun(options: { reload?: boolean } = {}): void {
      publish({
        runs: Math.max(0, state.runs - 1),
        reloadSeq: options.reload ? state.reloadSeq + 1 : state.reloadSeq,
      });
    },
    requestReload(): void {
      publish({ ...state, reloadSeq: state.reloadSeq + 1 });
    },
    // Tests only: back to no runs.
    reset(): void {
      publish({ runs: 0, reloadSeq: state.reloadSeq });
    },
  };
}

export const syncSignal = createSyncSignal();

export function useSyncSignal(): SyncSignalState {
  return useSyncExternalStore(syncSignal.subscribe, syncSignal.get, syncSignal.get);
}
