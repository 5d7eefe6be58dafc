// What the Repository panel reads from the rest of the page: the revision-control view state, the
// connection, the server data and the repository hook. Placeholder forms until those stores land;
// then this file only forwards to them.
import type { TransferProgress } from '../../shell/records';
import type { FileHistoryEntry } from '../tree/versionFraction';
import type { SourceNode, StatusDescriptor, TreeNode } from '../tree/model';

export interface SelectionRecord {
  selectedIds: Set<string>;
  tree: TreeNode[] | null;
  anchorId: string | null;
}

export interface FileTreeTabValue {
  tab: 'workspace' | 'repo';
  setTab: (tab: 'workspace' | 'repo') => void;
  activeSelection: SelectionRecord;
  setRepoSelection: (record: SelectionRecord) => void;
  setWorkspaceSelection: (record: SelectionRecord) => void;
  setFileHashes: (hashes: { serverHashes: Map<string, string | null>; syncedHashes: Map<string, string | null> }) => void;
  setHasPendingChanges: (pending: boolean) => void;
  openModal: (name: string) => void;
  highlightRequest: { paths: string[]; seq: number } | null;
  requestHighlightFiles: (paths: string[]) => void;
  clearHighlightRequest: () => void;
  listChangesRequest: { seq: number } | null;
  clearListChangesRequest: () => void;
  rollbackRequest: { paths: string[]; revision: number; seq: number } | null;
  clearRollbackRequest: () => void;
}

export interface ConnectionValue {
  activeProject: string | null;
  projectName: string | null;
  workspacePath: string;
  setWorkspacePath: (path: string) => void;
}

export interface DepotTree {
  children: SourceNode[];
  modifiedMs?: number | null;
}

export interface ServerDataValue {
  depotTree: DepotTree | null;
  depotError: string | null;
  refreshDepotTree: () => Promise<unknown>;
  headRevision: number | null;
  fetchFileHistories: (paths: string[]) => Promise<{ ok: boolean; histories?: Record<string, FileHistoryEntry[]>; error?: string }>;
}

export interface ActionFlags {
  refresh: boolean;
  pull: boolean;
  submit: boolean;
  checkout: boolean;
  addNew: boolean;
  delete: boolean;
  revert: boolean;
  forceCheckin: boolean;
}

export interface SubmitItem {
  path: string;
  change: 'added' | 'edited' | 'deleted';
  needsCheckout: boolean;
}

export interface SubmitItems {
  items: SubmitItem[];
  folders: string[];
}

export type DialogRequest =
  | { type: 'info'; icon?: string; color?: StatusDescriptor['color']; title: string; text?: string; variant?: 'info' | 'warning' | 'danger' }
  | { type: 'confirm'; title?: string; text?: string; onConfirm: () => void }
  | {
      type: 'choice';
      icon?: string;
      color?: StatusDescriptor['color'];
      title: string;
      text?: string;
      options: { label: string; action: () => void }[];
    }
  | {
      type: 'filelist';
      variant?: 'info' | 'warning' | 'danger';
      icon?: string;
      color?: StatusDescriptor['color'];
      title: string;
      text?: string;
      rows: { path: string; note?: string }[];
      columnLabel?: string;
      actions?: { label: string; action: () => void; danger?: boolean }[];
    };

export interface RepoActionsArgs {
  selection: SelectionRecord;
  rootId: string;
  workspacePath: string;
  localListing: unknown;
  reloadWorkspace: () => Promise<void>;
}

export interface RepoActionsValue {
  statuses: Map<string, StatusDescriptor>;
  serverFiles: Map<string, { hash: string | null; sizeBytes?: number; headRevision?: number }>;
  baseHashes: Map<string, string | null>;
  enabled: ActionFlags;
  enabledIdle: ActionFlags;
  busy: boolean;
  busyKind: 'action' | 'refresh' | null;
  transfer: TransferProgress | null;
  dialog: DialogRequest | null;
  setDialog: (dialog: DialogRequest | null) => void;
  showStatusInfo: (descriptor: StatusDescriptor) => void;
  pulse: Set<string> | null;
  deletedPaths: Set<string>;
  deletedFolders: Set<string>;
  addMode: 'add' | 'unadd';
  submitItems: SubmitItems;
  allSubmitItems: SubmitItems;
  nextRevision: number;
  performSubmit: (items: SubmitItem[], folders: string[], description: string) => Promise<{ ok: boolean; blocked?: boolean }>;
  performRollback: (paths: string[], revision: number) => Promise<unknown>;
  actions: {
    refresh: (options?: { deliberate?: boolean }) => Promise<unknown> | void;
    pull: () => Promise<unknown> | void;
    checkout: () => Promise<unknown> | void;
    add: () => Promise<unknown> | void;
    delete: () => Promise<unknown> | void;
    revert: () => Promise<unknown> | void;
    forceCheckin: () => Promise<unknown> | void;
  };
}

const missing = (name: string) => (): never => {
  throw new Error(`${name} is not available yet`);
};

export const useFileTreeTab: () => FileTreeTabValue = missing('useFileTreeTab');
export const useConnection: () => ConnectionValue = missing('useConnection');
export const useServerData: () => ServerDataValue = missing('useServerData');
export const useRepoActions: (args: RepoActionsArgs) => RepoActionsValue = missing('useRepoActions');
