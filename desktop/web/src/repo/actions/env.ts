// What the action flows work with: the latest facts and the operations of the page around them.
// The hook builds one from its current inputs; tests build one by hand.
import type { ServerApiClient } from '../../shell/api/client';
import type { ConsoleLine } from '../../shell/consoleLog';
import type { TransferProgress } from '../../shell/records';
import type { ContextInputs, ReloadFunctions } from './runStructured';
import type { ActionSets, BusyKind, DialogRequest, SelectionScope, ServerFile, WorkspaceFacts } from './types';

export type MutableChangelist = { add: Set<string>; del: Set<string>; delFolders: Set<string> };

// The sync state's operations that the actions use.
export interface SyncOps {
  changelistReady: boolean;
  manifestReady: boolean;
  // Edits a copy of the changelist and saves it; resolves when the save settled.
  updateChangelist: (edit: (changelist: MutableChangelist) => void) => Promise<unknown>;
  // Drops the manifest entries of these files and of everything under these folders.
  forgetBaseHashes: (paths: readonly string[], folders: readonly string[]) => Promise<unknown>;
  recordBaseHashes: (paths: readonly string[], serverFiles: ReadonlyMap<string, ServerFile>) => Promise<unknown> | void;
  // Makes the changelist and the manifest load again from storage.
  bumpReload: () => void;
  answerDeletions: (paths: readonly string[]) => void;
  markSubmitted: (paths: readonly string[]) => void;
  // Settles when every save of the scope's records started so far has settled.
  pendingSaves: () => Promise<unknown>;
}

export interface TransferSink {
  set: (update: { transfer?: TransferProgress | null; pullingPaths?: Set<string> | null }) => void;
  // Adds one path to the running pull's set, in place.
  addPulling: (path: string) => void;
}

export interface ServerTreeState {
  depotTree: { children?: unknown[] } | null;
  headRevision: number;
}

export interface ActionEnv {
  api: ServerApiClient | null;
  context: ContextInputs;
  workspacePath: string;
  scope: SelectionScope;
  facts: WorkspaceFacts;
  sets: ActionSets;
  sync: SyncOps;
  transfer: TransferSink;
  reloads: Required<Pick<ReloadFunctions, 'refreshDepotTree' | 'refreshLocks' | 'reloadWorkspace'>>;
  // The depot tree's refresh: the new tree, or null when it is unchanged or the request failed.
  refreshDepotTree: () => Promise<{ children?: unknown[] } | null>;
  // The provider's tree as it stands now (read after awaits).
  serverTree: () => ServerTreeState;
  setLocks: (locks: Record<string, unknown>) => void;
  displayName: (username: string) => string;
  allowUncheckedEdits: boolean;
  warningsEnabled: boolean;
  pin: () => string | null;
  log: (line: ConsoleLine) => void;
  setDialog: (request: DialogRequest | null) => void;
  setBusy: (kind: BusyKind) => void;
  pulse: (paths: readonly string[]) => void;
}
