// The Repository panel's toolbar: which actions may run now, the progress line, and the run of an
// action. A refresh is followed by a short grace in which the idle flags hold and a pressed action
// waits for the refresh to end instead of being lost.
import { useCallback, useEffect, useRef, useState } from 'react';
import { iconPath } from '../../shell/icons';
import { activeFlags } from '../actions/flags';
import type { ActionFlags, RepoActionsResult, SubmitItems } from './deps';
import { TransferEstimator, estimateText, transferText } from './progress';

export type ActionKey = 'refresh' | 'pull' | 'submit' | 'checkout' | 'add' | 'delete' | 'revert' | 'forceCheckin';
type Activity = 'transfer' | 'action' | 'refresh' | null;

const GRACE_MS = 2000;

const FLAG_OF: Record<ActionKey, keyof ActionFlags> = {
  refresh: 'refresh',
  pull: 'pull',
  submit: 'submit',
  checkout: 'checkout',
  add: 'addNew',
  delete: 'delete',
  revert: 'revert',
  forceCheckin: 'forceCheckin',
};

export interface ToolbarButton {
  key: ActionKey;
  label: string;
  icon: string;
  flag: keyof ActionFlags;
}

export interface ToolbarActions {
  flags: ActionFlags;
  progress: string | null;
  buttons: ToolbarButton[];
  addLabel: string;
  addIcon: string;
  runAction: (key: ActionKey) => void;
  // The Submit dialog's items while it is open.
  submit: SubmitItems | null;
  openSubmit: (which: 'selection' | 'all') => void;
  closeSubmit: () => void;
}

// `reading`: the workspace listing is being read.
export function useToolbarActions(repo: RepoActionsResult, reading: boolean): ToolbarActions {
  const transfer = repo.transfer;
  const activity: Activity = transfer
    ? 'transfer'
    : repo.busyKind === 'action'
      ? 'action'
      : reading || repo.busyKind === 'refresh'
        ? 'refresh'
        : repo.busy
          ? 'action'
          : null;
  const [grace, setGrace] = useState(false);
  const queued = useRef<ActionKey | null>(null);
  const graceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastActivity = useRef<Activity>(null);
  const runRef = useRef<(key: ActionKey) => void>(() => {});
  const idleRef = useRef(repo.enabledIdle);
  idleRef.current = repo.enabledIdle;
  useEffect(() => {
    const before = lastActivity.current;
    lastActivity.current = activity;
    if (activity === before) return;
    const stop = () => {
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
      graceTimer.current = null;
    };
    if (activity === 'refresh') {
      stop();
      setGrace(true);
      graceTimer.current = setTimeout(() => {
        graceTimer.current = null;
        queued.current = null;
        setGrace(false);
      }, GRACE_MS);
      return;
    }
    const wasGrace = graceTimer.current !== null;
    stop();
    setGrace(false);
    const action = queued.current;
    queued.current = null;
    if (activity === null && wasGrace && action && idleRef.current[FLAG_OF[action]]) runRef.current(action);
  }, [activity]);
  useEffect(
    () => () => {
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
    },
    [],
  );

  const flags = activeFlags(grace ? repo.enabledIdle : repo.enabled, !!transfer);

  const estimator = useRef(new TransferEstimator());
  const seenTransfer = useRef<unknown>(undefined);
  const estimate = useRef<number | null>(null);
  if (seenTransfer.current !== transfer) {
    seenTransfer.current = transfer;
    estimate.current = estimator.current.update(transfer, Date.now());
  }
  const progress = transfer
    ? transferText(transfer, estimate.current === null ? null : estimateText(estimate.current))
    : grace
      ? null
      : reading
        ? 'Refreshing…'
        : repo.busy
          ? 'Working…'
          : null;

  const [submit, setSubmit] = useState<SubmitItems | null>(null);
  const openSubmit = useCallback(
    (which: 'selection' | 'all') => {
      const chosen = which === 'all' ? repo.allSubmitItems : repo.submitItems;
      if (chosen.items.length === 0 && chosen.folders.length === 0) {
        repo.setDialog({
          type: 'info',
          icon: iconPath('submit'),
          color: 'grey',
          title: 'Nothing to submit',
          text: `Your changelist has no pending changes${which === 'selection' ? ' under the current selection' : ''}. Check out and edit files, mark new ones for add, or mark deletes first.`,
        });
        return;
      }
      setSubmit(chosen);
    },
    [repo],
  );
  const closeSubmit = useCallback(() => setSubmit(null), []);

  const runNow = (key: ActionKey) => {
    switch (key) {
      case 'submit':
        openSubmit('selection');
        return;
      case 'refresh':
        void repo.actions.refresh({ deliberate: true });
        return;
      default:
        void repo.actions[key]();
    }
  };
  runRef.current = runNow;
  const runAction = (key: ActionKey) => {
    if (!flags[FLAG_OF[key]]) return;
    if (grace) {
      queued.current = key;
      return;
    }
    runNow(key);
  };

  const addLabel = repo.addMode === 'unadd' ? "Don't Add" : 'Add New';
  const addIcon = iconPath(repo.addMode === 'unadd' ? 'subtract' : 'add');
  const buttons: ToolbarButton[] = [
    { key: 'refresh', label: 'Refresh', icon: iconPath('refresh'), flag: 'refresh' },
    { key: 'pull', label: 'Pull Latest', icon: iconPath('pull'), flag: 'pull' },
    { key: 'submit', label: 'Submit', icon: iconPath('submit'), flag: 'submit' },
    { key: 'checkout', label: 'Checkout', icon: iconPath('checkout'), flag: 'checkout' },
    { key: 'add', label: addLabel, icon: addIcon, flag: 'addNew' },
    { key: 'delete', label: 'Delete', icon: iconPath('delete'), flag: 'delete' },
    { key: 'revert', label: 'Revert', icon: iconPath('revert'), flag: 'revert' },
  ];

  return { flags, progress, buttons, addLabel, addIcon, runAction, submit, openSubmit, closeSubmit };
}
