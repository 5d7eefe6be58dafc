// The records of the repository hook: what it reads about the workspace, what it works out for the
// selection and what it hands to the Repository panel.
import type { TransferProgress } from '../../shell/records';
import type { Changelist, DialogRequest, LocalFile, Locks, Manifest, Me, ServerFile, StatusDescriptor } from '../sync';

export type { Changelist, DialogRequest, LocalFile, LockInfo, Locks, Manifest, Me, ServerFile, StatusDescriptor } from '../sync';

// A depot or workspace tree node as far as the actions look at it (the tree model's nodes fit).
export interface ScopeNode {
  id: string;
  type: 'file' | 'folder' | string;
  isRoot?: boolean;
  children?: readonly ScopeNode[];
}

// The active tab's selection as the view state publishes it.
export interface SelectionRecord {
  selectedIds: ReadonlySet<string>;
  tree: readonly ScopeNode[] | null | undefined;
  anchorId: string | null;
}

export interface SelectionScope {
  hasRoot: boolean;
  files: string[];
  folders: string[];
}

// Everything the rules below read about one workspace at one moment. Paths are relative to the
// repository root without a leading slash.
export interface WorkspaceFacts {
  serverFiles: Map<string, ServerFile>;
  localFiles: Map<string, LocalFile>;
  // Status key of each path as the last status computation gave it.
  statusOf: ReadonlyMap<string, string>;
  locks: Locks;
  changelist: Changelist;
  manifest: Manifest;
  me: Me;
}

export interface ActionSets {
  checkout: string[];
  add: string[];
  unadd: string[];
  del: string[];
  delLocalOnly: string[];
  delFolders: string[];
  delLocalOnlyFolders: string[];
  delNeedsConfirm: boolean;
  ignoredSelected: string[];
  revert: string[];
  forceCheckin: string[];
}

export type AddMode = 'add' | 'unadd';

export type SubmitChange = 'added' | 'edited' | 'deleted';

export interface SubmitItem {
  path: string;
  change: SubmitChange;
  needsCheckout: boolean;
}

export interface SubmitItems {
  items: SubmitItem[];
  folders: string[];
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

export type BusyKind = 'action' | 'refresh' | null;

export interface SubmitConflict {
  path: string;
  reason: string;
}

// `error`: the executor refused the submit as a whole; the Submit dialog stays open with the
// user's choice and shows why. `blocked`: the dialog closes (another dialog tells the rest).
export type SubmitAnswer =
  | { ok: false; blocked?: true; error?: undefined }
  | { ok: false; error: string; blocked?: undefined }
  | { ok: true; conflicts: SubmitConflict[] };

// The `read_workspace_tree` answer as the panel keeps it.
export interface WorkspaceListing {
  children?: unknown[];
  [key: string]: unknown;
}

export interface RepoActionsArgs {
  selection: SelectionRecord;
  rootId: string;
  workspacePath: string;
  localListing: WorkspaceListing | null;
  reloadWorkspace: () => Promise<void>;
}

export interface RepoActions {
  refresh: (options?: { deliberate?: boolean }) => Promise<void>;
  pull: () => Promise<void>;
  checkout: () => Promise<void>;
  add: () => Promise<void>;
  delete: () => Promise<void>;
  revert: () => Promise<void>;
  forceCheckin: () => void;
}

export interface RepoActionsResult {
  statuses: ReadonlyMap<string, StatusDescriptor>;
  serverFiles: ReadonlyMap<string, ServerFile>;
  baseHashes: ReadonlyMap<string, string | null>;
  enabled: ActionFlags;
  enabledIdle: ActionFlags;
  busy: boolean;
  busyKind: BusyKind;
  // The changelist and the manifest of the current scope are loaded.
  ready: boolean;
  transfer: TransferProgress | null;
  dialog: DialogRequest | null;
  setDialog: (request: DialogRequest | null) => void;
  showStatusInfo: (descriptor: StatusDescriptor) => void;
  // The paths pulsing in the trees right now.
  pulse: ReadonlySet<string>;
  deletedPaths: ReadonlySet<string>;
  deletedFolders: ReadonlySet<string>;
  addMode: AddMode;
  submitItems: SubmitItems;
  allSubmitItems: SubmitItems;
  nextRevision: number;
  performSubmit: (items: SubmitItem[], folders: string[], description: string) => Promise<SubmitAnswer>;
  performRollback: (paths: string[], revision: number) => Promise<void>;
  actions: RepoActions;
}
