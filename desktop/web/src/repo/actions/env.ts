// What the action flows work with: the latest facts and the operations of the page around them.
// The hook builds one from its current inputs; tests build one by hand.
import type { ServerApiClient } from '../../shell/api/client';
import type { ConsoleLine } from '../../shell/consoleLog';
import type { Changelist, Manifest, TransferStore } from '../sync';
import type { ContextInputs, ReloadFunctions } from './runStructured';
import type { ActionSets, BusyKind, DialogRequest, Locks, SelectionScope, ServerFile, WorkspaceFacts } from './types';

// The sync state's operations that the actions use (the sync hook's, under the same names).
export interface SyncOps {
  changelistReady: boolean;
  manifestReady: boolean;
  updateChangelist: (edit: (copy: Changelist) => void) => Promise<unknown>;
  updateManifest: (change: (current: Manifest) => Manifest | null) => Promise<unknown>;
  recordBaseHashes: (paths: Iterable<string>, serverFiles: Map<string, ServerFile>) => Promise<unknown>;
  // Makes the changelist and the manifest load again from storage.
  bumpReload: () => void;
  // Settles when the scope's queued loads and saves have settled.
  settleSaves: () => Promise<unknown>;
  answerDeletions: (paths: Iterable<string>) => void;
  addRecentlySubmitted: (paths: Iterable<string>) => void;
}

export interface ServerTreeState {
  depotTree: { children?: unknown[] } | null;
  headRevision: number;
  locks: Locks;
}

export interface ActionEnv {
  api: ServerApiClient | null;
  context: ContextInputs;
  workspacePath: string;
  scope: SelectionScope;
  facts: WorkspaceFacts;
  sets: ActionSets;
  sync: SyncOps;
  transfer: TransferStore;
  reloads: Required<Pick<ReloadFunctions, 'refreshDepotTree' | 'refreshLocks' | 'reloadWorkspace'>>;
  // The depot tree's refresh: the new tree, or null when it is unchanged or the request failed.
  refreshDepotTree: () => Promise<{ children?: unknown[] } | null>;
  // The provider's tree and locks as they stand now (read after awaits).
  serverTree: () => ServerTreeState;
  setLocks: (locks: Record<string, unknown>) => void;
  displayName: (username: string) => string;
  allowUncheckedEdits: boolean;
  warningsEnabled: boolean;
  log: (line: ConsoleLine) => void;
  setDialog: (request: DialogRequest | null) => void;
  setBusy: (kind: BusyKind) => void;
  pulse: (paths: readonly string[]) => void;
}
