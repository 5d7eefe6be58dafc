// The repository hook behind the Repository panel: the workspace sync state, what each toolbar
// action would touch for the active selection, and the actions themselves.
//
//   const repo = useRepoActions({ selection, rootId, workspacePath, localListing, reloadWorkspace });
//   repo.enabled.checkout && repo.actions.checkout();
//   <DialogSlot request={repo.dialog} onClose={() => repo.setDialog(null)} />
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useConnection } from '../../shell/connection';
import { useConsoleLog } from '../../shell/consoleLog';
import { useServerData } from '../../shell/serverData';
import { useSettings } from '../../shell/settings';
import { transferStore, useTransferStore, useWorkspaceSync } from '../sync';
import { actionSets, addModeOf } from './actionSets';
import type { ActionEnv } from './env';
import { activeFlags, idleFlags, nextRevision as nextRevisionOf } from './flags';
import { deleteAction } from './deleteAction';
import { addAction, checkoutAction, revertAction } from './lineActions';
import { pullAction } from './pullAction';
import { submitAction } from './submitAction';
import { forceCheckinAction } from './forceCheckin';
import { performRollback as rollback } from './rollback';
import { WHOLE_SCOPE, selectionScope } from './scope';
import { submitItems as submitItemsOf } from './submitItems';
import type { BusyKind, RepoActionsArgs, RepoActionsResult, StatusDescriptor, SubmitItem, WorkspaceFacts } from './types';

export const PULSE_MS = 1_400;

const EMPTY_PULSE: ReadonlySet<string> = new Set();

export function useRepoActions({ selection, rootId, workspacePath, localListing, reloadWorkspace }: RepoActionsArgs): RepoActionsResult {
  const { api, account, deviceId, activeProjectId, projectName } = useConnection();
  const data = useServerData();
  const { depotTree, headRevision, locks, ignoreText, users, getUser, setLocks, refreshDepotTree, refreshLocks } = data;
  const { allowUncheckedEdits, warningsEnabled } = useSettings();
  const { appendLine } = useConsoleLog();

  // Runs in flight by kind; an action outranks a background refresh.
  const [runs, setRuns] = useState({ action: 0, refresh: 0 });
  const busyKind: BusyKind = runs.action > 0 ? 'action' : runs.refresh > 0 ? 'refresh' : null;
  const busy = busyKind !== null;

  const sync = useWorkspaceSync({
    projectId: activeProjectId,
    username: account?.username ?? null,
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
  });
  const { transfer } = useTransferStore();

  const me = useMemo(() => ({ username: account?.username ?? '', deviceId }), [account?.username, deviceId]);
  const facts: WorkspaceFacts = useMemo(
    () => ({
      serverFiles: sync.serverFiles,
      localFiles: sync.local.files,
      statusOf: sync.statusKeys,
      locks,
      changelist: sync.changelist,
      manifest: sync.baseHashes,
      me,
    }),
    [sync.serverFiles, sync.local, sync.statusKeys, locks, sync.changelist, sync.baseHashes, me],
  );
  const scope = useMemo(() => selectionScope(selection, rootId), [selection, rootId]);
  const sets = useMemo(() => actionSets(scope, facts), [scope, facts]);
  const submitItems = useMemo(() => submitItemsOf(scope, facts), [scope, facts]);
  const allSubmitItems = useMemo(() => submitItemsOf(WHOLE_SCOPE, facts), [facts]);
  const enabledIdle = useMemo(
    () =>
      idleFlags({ sets, submitItems, changelistReady: sync.changelistReady, manifestReady: sync.manifestReady }),
    [sets, submitItems, sync.changelistReady, sync.manifestReady],
  );
  const enabled = activeFlags(enabledIdle, busy);

  // Pulse: the latest set wins and clears itself.
  const [pulse, setPulse] = useState<ReadonlySet<string>>(EMPTY_PULSE);
  const pulseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const startPulse = useCallback((paths: readonly string[]) => {
    if (pulseTimer.current) clearTimeout(pulseTimer.current);
    setPulse(new Set(paths));
    pulseTimer.current = setTimeout(() => {
      pulseTimer.current = null;
      setPulse(EMPTY_PULSE);
    }, PULSE_MS);
  }, []);
  useEffect(
    () => () => {
      if (pulseTimer.current) clearTimeout(pulseTimer.current);
    },
    [],
  );

  // The flows read the facts as they are when they start, and the server tree as it is after
  // their awaits.
  const latest = useRef({ depotTree, headRevision, locks });
  latest.current = { depotTree, headRevision, locks };
  const { setDialog } = sync;
  const makeEnv = (): ActionEnv => {
    let held: BusyKind = null;
    const setBusy = (kind: BusyKind) => {
      const release = held;
      held = kind;
      setRuns((previous) => {
        const next = { ...previous };
        if (release) next[release] -= 1;
        if (kind) next[kind] += 1;
        return next;
      });
    };
    return {
      api,
      context: { api, account, deviceId, activeProjectId, projectName, workspacePath },
      workspacePath,
      scope,
      facts,
      sets,
      sync,
      transfer: transferStore,
      reloads: { refreshDepotTree, refreshLocks, reloadWorkspace },
      refreshDepotTree: async () => {
        const answer = await refreshDepotTree();
        return answer && answer.ok && Array.isArray(answer.children) ? { children: answer.children } : null;
      },
      serverTree: () => latest.current,
      setLocks: (next) => setLocks(next as Parameters<typeof setLocks>[0]),
      displayName: (username) => getUser(username)?.displayName || username,
      allowUncheckedEdits,
      warningsEnabled,
      log: appendLine,
      setDialog,
      setBusy,
      pulse: startPulse,
    };
  };
  const envRef = useRef(makeEnv);
  envRef.current = makeEnv;
  const addMode = addModeOf(sets);

  const actions = useMemo(
    () => ({
      refresh: async (options: { deliberate?: boolean } = {}) => {
        const env = envRef.current();
        env.setBusy(options.deliberate ? 'action' : 'refresh');
        try {
          await Promise.allSettled([env.reloads.refreshDepotTree(), env.reloads.refreshLocks(), env.reloads.reloadWorkspace()]);
        } finally {
          env.setBusy(null);
        }
      },
      pull: () => pullAction(envRef.current()),
      checkout: () => checkoutAction(envRef.current()),
      add: () => {
        const env = envRef.current();
        return addAction(env, addModeOf(env.sets));
      },
      delete: () => deleteAction(envRef.current()),
      revert: () => revertAction(envRef.current()),
      forceCheckin: () => forceCheckinAction(envRef.current()),
    }),
    [],
  );
  const performSubmit = useCallback(
    (items: SubmitItem[], folders: string[], description: string) =>
      submitAction(envRef.current(), items, folders, description),
    [],
  );
  const performRollback = useCallback((paths: string[], revision: number) => rollback(envRef.current(), paths, revision), []);
  const showStatusInfo = useCallback(
    (descriptor: StatusDescriptor) =>
      setDialog({ type: 'info', icon: descriptor.icon, color: descriptor.color, title: descriptor.title, text: descriptor.text }),
    [setDialog],
  );

  return {
    statuses: sync.statuses,
    serverFiles: sync.serverFiles,
    baseHashes: sync.baseHashes,
    enabled,
    enabledIdle,
    busy,
    busyKind,
    ready: sync.changelistReady && sync.manifestReady,
    transfer,
    dialog: sync.dialog,
    setDialog,
    showStatusInfo,
    pulse,
    deletedPaths: sync.changelist.del,
    deletedFolders: sync.changelist.delFolders,
    addMode,
    submitItems,
    allSubmitItems,
    nextRevision: nextRevisionOf(headRevision),
    performSubmit,
    performRollback,
    actions,
  };
}
