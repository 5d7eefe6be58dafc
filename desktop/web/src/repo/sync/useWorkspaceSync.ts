// The workspace sync state: the changelist and synced manifest of the current scope, the file
// statuses from the native computation, the read-only flags, local deletions and manifest upkeep,
// and the three warnings. It takes every outside fact as an input (`SyncInputs`), so the
// repository hook feeds it from the connection, server data, settings and console stores, and
// tests feed it directly.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { computeStatus, deleteWorkspaceFiles, setWorkspaceWritable } from '../../shell/bridge';
import type { ComputeStatusResponse } from '../../shell/records';
import { STORAGE_KEYS } from '../../shell/storage';
import type { StatusDescriptor } from './catalogue';
import type { DialogRequest } from './dialogRequest';
import {
  applyDeletionMarks,
  deletionMarks,
  flattenListing,
  missingPaths,
  nextManifest,
  withBaseHashes,
  writableFixes,
  type LocalFacts,
  type Locks,
  type Me,
  type ServerFile,
} from './facts';
import {
  changelistToJson,
  copyChangelist,
  emptyChangelist,
  manifestToJson,
  sameChangelist,
  scopeKey,
  type Changelist,
  type Manifest,
} from './records';
import { applyStatusAnswer, createVisibleStatuses, type StatusResult } from './statusMap';
import { createStatusScheduler } from './statusRequests';
import { editChangelist, editSyncedManifest, loadChangelist, loadSyncedManifest, scopeSaves } from './storage';
import { useSyncSignal } from './syncSignal';
import { useTransferStore } from './transferStore';
import {
  CHECKOUT_CONFLICT,
  DELETED_ON_SERVER,
  STALE_BASE,
  checkoutConflicts,
  deletionCandidates,
  readWarningStore,
  staleBases,
  writeWarningStore,
} from './warnings';

export interface ConsoleLineSink {
  (line: { type: 'out' | 'err'; text: string }): void;
}

export interface SyncInputs {
  projectId: string | null;
  username: string | null; // the signed-in user's name; null when signed out
  deviceId: string;
  workspacePath: string; // trimmed; empty when none is set
  localListing: { children?: unknown } | null;
  depotTree: { children?: unknown } | null;
  locks: Locks;
  ignoreText: string;
  users: unknown;
  getUser: (name: string) => { displayName?: string | null } | null | undefined;
  allowUncheckedEdits: boolean;
  warningsEnabled: boolean;
  appendLine: ConsoleLineSink;
  busy: boolean; // a repository action runs
  reloadWorkspace: () => Promise<unknown>;
}


export interface WorkspaceSync {
  scope: string;
  changelist: Changelist;
  baseHashes: Manifest;
  changelistReady: boolean;
  manifestReady: boolean;
  local: LocalFacts;
  serverFiles: Map<string, ServerFile>;
  statusResult: StatusResult | null;
  // path -> status key, for every path with a status
  statusKeys: Map<string, string>;
  // path -> descriptor, as the trees show it
  statuses: Map<string, StatusDescriptor>;
  dialog: DialogRequest | null;
  setDialog: (request: DialogRequest | null) => void;
  // Edits a copy of the record as last stored and saves it; answers whether it was stored.
  updateChangelist: (edit: (copy: Changelist) => void) => Promise<boolean>;
  updateManifest: (change: (current: Manifest) => Manifest | null) => Promise<boolean>;
  recordBaseHashes: (paths: Iterable<string>, serverFiles: Map<string, ServerFile>) => Promise<boolean>;
  // Loads both records again (after the executor rewrote them).
  bumpReload: () => void;
  // Settles when the scope's queued loads and saves have settled.
  settleSaves: () => Promise<void>;
  answerDeletions: (paths: Iterable<string>) => void;
  addRecentlySubmitted: (paths: Iterable<string>) => void;
}

const EMPTY_CHANGELIST: Changelist = emptyChangelist();
const EMPTY_MANIFEST: Manifest = new Map();
const EMPTY_SERVER: Map<string, ServerFile> = new Map();
const EMPTY_KEYS: Map<string, string> = new Map();
const EMPTY_DESCRIPTORS: Map<string, StatusDescriptor> = new Map();

interface Loaded<R> {
  scope: string;
  record: R;
}

export function useWorkspaceSync(inputs: SyncInputs): WorkspaceSync {
  const {
    projectId,
    username,
    deviceId,
    workspacePath,
    localListing,
    depotTree,
    locks,
    ignoreText,
    users,
    getUser,
    allowUncheckedEdits,
    warningsEnabled,
    appendLine,
    busy,
    reloadWorkspace,
  } = inputs;
  const scope = scopeKey(projectId, username, workspacePath);
  const signal = useSyncSignal();
  const { pullingPaths, version: pullingVersion } = useTransferStore();

  // ---- the two records ----------------------------------------------------------------------
  const [changelistState, setChangelistState] = useState<Loaded<Changelist> | null>(null);
  const [manifestState, setManifestState] = useState<Loaded<Manifest> | null>(null);
  const [reloadCount, setReloadCount] = useState(0);
  const changelistReady = changelistState?.scope === scope;
  const manifestReady = manifestState?.scope === scope;
  const changelist = changelistReady ? changelistState.record : EMPTY_CHANGELIST;
  const baseHashes = manifestReady ? manifestState.record : EMPTY_MANIFEST;

  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const memory = useRef({ changelist, baseHashes });
  memory.current = { changelist, baseHashes };
  const loadToken = useRef({ changelist: 0, manifest: 0 });
  const loadedScope = useRef<string | null>(null);

  useEffect(() => {
    const fresh = loadedScope.current !== scope;
    loadedScope.current = scope;
    if (fresh) {
      setChangelistState(null);
      setManifestState(null);
    }
    const tokens = loadToken.current;
    const c = ++tokens.changelist;
    const m = ++tokens.manifest;
    void loadChangelist(scope).then((record) => {
      if (tokens.changelist === c && scopeRef.current === scope) setChangelistState({ scope, record });
    });
    void loadSyncedManifest(scope).then((record) => {
      if (tokens.manifest === m && scopeRef.current === scope) setManifestState({ scope, record });
    });
  }, [scope, reloadCount, signal.reloadSeq]);

  const updateChangelist = useCallback(
    async (edit: (copy: Changelist) => void): Promise<boolean> => {
      const at = scopeRef.current;
      if (changelistStateRef.current?.scope !== at) {
        appendLine({ type: 'err', text: 'skipped changelist update: not hydrated yet' });
        return false;
      }
      // A load still on its way would overwrite the edit's outcome with an older record.
      loadToken.current.changelist += 1;
      const outcome = await editChangelist(
        at,
        (current) => {
          const copy = copyChangelist(current);
          edit(copy);
          return sameChangelist(copy, current) ? null : copy;
        },
        () => memory.current.changelist,
      );
      if (scopeRef.current === at) setChangelistState({ scope: at, record: outcome.record });
      return outcome.saved;
    },
    [appendLine],
  );
  const changelistStateRef = useRef(changelistState);
  changelistStateRef.current = changelistState;
  const manifestStateRef = useRef(manifestState);
  manifestStateRef.current = manifestState;

  const updateManifest = useCallback(async (change: (current: Manifest) => Manifest | null): Promise<boolean> => {
    const at = scopeRef.current;
    if (manifestStateRef.current?.scope !== at) return false;
    loadToken.current.manifest += 1;
    const outcome = await editSyncedManifest(at, change, () => memory.current.baseHashes);
    if (scopeRef.current === at) setManifestState({ scope: at, record: outcome.record });
    return outcome.saved;
  }, []);

  const recordBaseHashes = useCallback(
    async (paths: Iterable<string>, files: Map<string, ServerFile>): Promise<boolean> => {
      if (manifestStateRef.current?.scope !== scopeRef.current) {
        appendLine({ type: 'err', text: 'skipped recording base hashes: synced manifest not hydrated yet' });
        return false;
      }
      const list = [...paths];
      return updateManifest((current) => withBaseHashes(current, list, files));
    },
    [appendLine, updateManifest],
  );

  const bumpReload = useCallback(() => setReloadCount((n) => n + 1), []);
  const settleSaves = useCallback(() => scopeSaves(scopeRef.current), []);

  // ---- status computation -------------------------------------------------------------------
  const [statusResult, setStatusResult] = useState<Loaded<StatusResult> | null>(null);
  const applyRef = useRef<(scope: string, answer: ComputeStatusResponse) => void>(() => {});
  applyRef.current = (at, answer) => {
    if (at !== scopeRef.current) return;
    // Descriptors of unchanged facts carry over from the result before, so unchanged rows stay.
    setStatusResult((before) => ({
      scope: at,
      record: applyStatusAnswer(answer, before?.scope === at ? before.record : null),
    }));
  };
  const scheduler = useMemo(
    () =>
      createStatusScheduler<{ scope: string; inputs: Record<string, unknown> }>(
        ({ inputs: payload }) => computeStatus(payload),
        (answer, sent) => applyRef.current(sent.scope, answer),
      ),
    [],
  );

  useEffect(() => {
    scheduler.invalidate();
    setStatusResult(null);
  }, [scope, scheduler]);

  const listingNeeded = workspacePath !== '';
  const syncReady = changelistReady && manifestReady && depotTree !== null && (!listingNeeded || localListing !== null);
  useEffect(() => {
    if (!username || !syncReady) return;
    scheduler.request({
      scope,
      inputs: {
        depotTree: depotTree ?? { children: [] },
        localChildren: Array.isArray(localListing?.children) ? localListing.children : [],
        locks,
        changelist: changelistToJson(changelist),
        baseHashes: manifestToJson(baseHashes),
        me: { username, deviceId },
        ignoreText,
        users: users ?? [],
      },
    });
  }, [
    scheduler,
    scope,
    username,
    deviceId,
    syncReady,
    depotTree,
    localListing,
    locks,
    changelist,
    baseHashes,
    ignoreText,
    users,
  ]);

  const result = statusResult?.scope === scope ? statusResult.record : null;
  const serverFiles = result?.serverFiles ?? EMPTY_SERVER;
  const local = useMemo(() => flattenListing(localListing?.children), [localListing]);

  const statusKeys = result?.keys ?? EMPTY_KEYS;
  const depotLoaded = depotTree !== null;
  const [followStatuses] = useState(createVisibleStatuses);
  const statuses = useMemo(
    () => followStatuses(result?.descriptors ?? EMPTY_DESCRIPTORS, depotLoaded, pullingPaths),
    // The pulling set grows in place; its version marks each change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [result, depotLoaded, pullingPaths, pullingVersion],
  );

  // ---- read-only flags ----------------------------------------------------------------------
  const me: Me | null = useMemo(() => (username ? { username, deviceId } : null), [username, deviceId]);
  useEffect(() => {
    if (!workspacePath || !localListing || serverFiles.size === 0) return;
    const { makeReadOnly, makeWritable } = writableFixes(local.files, serverFiles, locks, me, allowUncheckedEdits);
    if (makeReadOnly.length > 0) void setWorkspaceWritable({ folderPath: workspacePath, paths: makeReadOnly, writable: false });
    if (makeWritable.length > 0) void setWorkspaceWritable({ folderPath: workspacePath, paths: makeWritable, writable: true });
  }, [workspacePath, localListing, local, serverFiles, locks, me, allowUncheckedEdits]);

  // ---- local deletions and manifest upkeep ---------------------------------------------------
  const upkeepRunning = useRef(false);
  const [upkeepTick, setUpkeepTick] = useState(0);
  const consoleRuns = signal.runs;
  useEffect(() => {
    if (!changelistReady || !manifestReady || !localListing || serverFiles.size === 0 || !username) return;
    if (busy || consoleRuns > 0 || upkeepRunning.current) return;
    const at = scope;
    const marks = deletionMarks(missingPaths(baseHashes, local), serverFiles, changelist);
    const manifestChange = nextManifest(baseHashes, local, serverFiles);
    const marking = marks.markDel.length > 0 || marks.unAdd.length > 0;
    if (!marking && manifestChange === null) return;
    upkeepRunning.current = true;
    void (async () => {
      try {
        if (marking) {
          loadToken.current.changelist += 1;
          const outcome = await editChangelist(at, (current) => applyDeletionMarks(current, marks), () => memory.current.changelist);
          if (scopeRef.current === at) setChangelistState({ scope: at, record: outcome.record });
          if (marks.markDel.length > 0) {
            appendLine({
              type: 'out',
              text: `detected files deleted outside the app, marked for delete: ${marks.markDel.join(', ')}`,
            });
          }
        }
        if (manifestChange !== null) {
          loadToken.current.manifest += 1;
          const outcome = await editSyncedManifest(at, (current) => nextManifest(current, local, serverFiles), () => memory.current.baseHashes);
          if (scopeRef.current === at) setManifestState({ scope: at, record: outcome.record });
        }
      } finally {
        upkeepRunning.current = false;
        setUpkeepTick((n) => n + 1);
      }
    })();
  }, [
    scope,
    changelistReady,
    manifestReady,
    localListing,
    local,
    serverFiles,
    changelist,
    baseHashes,
    username,
    busy,
    consoleRuns,
    upkeepTick,
    appendLine,
  ]);

  // ---- warnings -------------------------------------------------------------------------------
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const stores = useRef<{
    scope: string | null;
    answered: Set<string>;
    checkouts: Set<string>;
    stale: Set<string>;
    recent: Set<string>;
    previous: Map<string, ServerFile> | null;
  }>({ scope: null, answered: new Set(), checkouts: new Set(), stale: new Set(), recent: new Set(), previous: null });
  const warningStores = () => {
    const s = stores.current;
    if (s.scope !== scopeRef.current) {
      s.scope = scopeRef.current;
      s.answered = readWarningStore(STORAGE_KEYS.answeredDeletions, s.scope);
      s.checkouts = readWarningStore(STORAGE_KEYS.warnedCheckouts, s.scope);
      s.stale = readWarningStore(STORAGE_KEYS.warnedStale, s.scope);
      s.recent = new Set();
      s.previous = null;
    }
    return s;
  };

  const answerDeletions = useCallback((paths: Iterable<string>) => {
    const s = warningStores();
    for (const p of paths) s.answered.add(p);
    writeWarningStore(STORAGE_KEYS.answeredDeletions, s.scope!, s.answered);
  }, []);
  const addRecentlySubmitted = useCallback((paths: Iterable<string>) => {
    const s = warningStores();
    for (const p of paths) s.recent.add(p);
  }, []);

  const inputsRef = useRef({ workspacePath, reloadWorkspace, appendLine, getUser });
  inputsRef.current = { workspacePath, reloadWorkspace, appendLine, getUser };

  // Files deleted on the server.
  const del = changelist.del;
  useEffect(() => {
    const s = warningStores();
    if (!depotTree || !username) {
      s.previous = null;
      return;
    }
    if (!manifestReady || serverFiles.size === 0) return;
    for (const p of [...s.recent]) if (serverFiles.has(p)) s.recent.delete(p);
    const candidates = deletionCandidates({
      previous: s.previous,
      server: serverFiles,
      manifest: baseHashes,
      local: local.files,
      del,
      answered: s.answered,
      recent: s.recent,
    });
    s.previous = serverFiles;
    if (candidates.length === 0 || !warningsEnabled) return;
    for (const p of candidates) s.answered.add(p);
    writeWarningStore(STORAGE_KEYS.answeredDeletions, s.scope!, s.answered);
    const listed = candidates.join(', ');
    setDialog({
      type: 'filelist',
      variant: 'info',
      icon: 'assets/delete.svg',
      color: 'grey',
      title: DELETED_ON_SERVER.title,
      text: DELETED_ON_SERVER.text,
      rows: candidates.map((path) => ({ path })),
      actions: [
        {
          label: 'Delete Local Copies',
          action: () => {
            setDialog(null);
            void (async () => {
              const { workspacePath: folder, reloadWorkspace: reload, appendLine: log } = inputsRef.current;
              if (folder) await deleteWorkspaceFiles({ folderPath: folder, paths: candidates });
              log({ type: 'out', text: `deleted local copies of server-removed files: ${listed}` });
              await reload();
            })();
          },
        },
        {
          label: 'Save Them',
          action: () => {
            setDialog(null);
            inputsRef.current.appendLine({ type: 'out', text: `kept local copies of server-removed files: ${listed}` });
          },
        },
      ],
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, depotTree, serverFiles, baseHashes, del, manifestReady, username, warningsEnabled]);

  // A teammate's checkout of a file edited here.
  useEffect(() => {
    if (!me || !localListing || !manifestReady) return;
    const s = warningStores();
    const found = checkoutConflicts({
      locks,
      me,
      local: local.files,
      server: serverFiles,
      manifest: baseHashes,
      del,
      warned: s.checkouts,
    });
    if (found.length === 0 || !warningsEnabled) return;
    for (const f of found) s.checkouts.add(f.key);
    writeWarningStore(STORAGE_KEYS.warnedCheckouts, s.scope!, s.checkouts);
    const name = (user: string) => inputsRef.current.getUser(user)?.displayName || user;
    setDialog({
      type: 'filelist',
      variant: 'warning',
      icon: 'assets/circle_exclaim.svg',
      color: 'orange',
      title: CHECKOUT_CONFLICT.title,
      text: CHECKOUT_CONFLICT.text,
      rows: found.map((f) => ({ path: f.path, note: name(f.username) })),
      columnLabel: CHECKOUT_CONFLICT.column,
      actions: [{ label: 'Okay', action: () => setDialog(null) }],
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, locks, local, localListing, serverFiles, baseHashes, del, me, manifestReady, warningsEnabled]);

  // Local edits based on an old revision.
  useEffect(() => {
    if (!me || !localListing || serverFiles.size === 0 || !manifestReady) return;
    const s = warningStores();
    const found = staleBases({ server: serverFiles, local: local.files, manifest: baseHashes, del, warned: s.stale });
    if (found.length === 0 || !warningsEnabled) return;
    for (const f of found) s.stale.add(f.key);
    writeWarningStore(STORAGE_KEYS.warnedStale, s.scope!, s.stale);
    setDialog({
      type: 'filelist',
      variant: 'danger',
      icon: 'assets/circle_exclaim.svg',
      color: 'red',
      title: STALE_BASE.title,
      text: STALE_BASE.text,
      rows: found.map((f) => ({ path: f.path, note: f.note })),
      columnLabel: STALE_BASE.column,
      actions: [{ label: 'Okay', action: () => setDialog(null) }],
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, serverFiles, local, localListing, baseHashes, del, me, manifestReady, warningsEnabled]);

  return {
    scope,
    changelist,
    baseHashes,
    changelistReady,
    manifestReady,
    local,
    serverFiles,
    statusResult: result,
    statusKeys,
    statuses,
    dialog,
    setDialog,
    updateChangelist,
    updateManifest,
    recordBaseHashes,
    bumpReload,
    settleSaves,
    answerDeletions,
    addRecentlySubmitted,
  };
}
