// The workspace sync state, as the repository actions and the console use it.
//   useWorkspaceSync(inputs)  the hook: records, statuses, warnings, dialog slot (useWorkspaceSync.ts)
//   transferStore             the page-wide progress record and pulling set (transferStore.ts)
//   syncSignal                console runs in flight and the reload sequence (syncSignal.ts)
//   hasRealLocalChanges, isMine, isEdited, differs   predicates on one path (facts.ts)
export { STATUS_CATALOGUE, folderDeleteDescriptor, statusDescriptor } from './catalogue';
export type { StatusDescriptor, StatusEntry, StatusKey } from './catalogue';
export { DialogSlot } from './dialogRequest';
export type { DialogRequest, FileListRequest, InfoRequest } from './dialogRequest';
export {
  differs,
  flattenListing,
  hasRealLocalChanges,
  isEdited,
  isMine,
  lockIsMine,
  serverFilesFrom,
  underAny,
} from './facts';
export type { LocalFacts, LocalFile, LockInfo, Locks, Me, ServerFile } from './facts';
export { changelistKey, scopeKey, syncedKey } from './records';
export type { Changelist, Manifest } from './records';
export {
  editChangelist,
  editSyncedManifest,
  loadChangelist,
  loadSyncedManifest,
  saveChangelist,
  saveSyncedManifest,
  scopeSaves,
} from './storage';
export { syncSignal, useSyncSignal } from './syncSignal';
export type { SyncSignalState } from './syncSignal';
export { createTransferStore, startingTransfer, transferStore, useTransferStore } from './transferStore';
export type { PullingPaths, TransferSnapshot, TransferStore } from './transferStore';
export { useWorkspaceSync } from './useWorkspaceSync';
export type { SyncInputs, WorkspaceSync } from './useWorkspaceSync';
export { applyStatusAnswer, visibleStatuses } from './statusMap';
export type { StatusResult } from './statusMap';
export { pendingSaves, queueClientStateSave } from './writeQueue';
