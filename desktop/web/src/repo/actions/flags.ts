// Which toolbar actions are possible, idle and while something runs.
import type { ActionFlags, ActionSets, SubmitItems } from './types';

export interface FlagInputs {
  sets: ActionSets;
  submitItems: SubmitItems;
  changelistReady: boolean;
  manifestReady: boolean;
}

export function idleFlags({ sets, submitItems, changelistReady, manifestReady }: FlagInputs): ActionFlags {
  return {
    refresh: true,
    pull: true,
    submit: changelistReady && manifestReady && (submitItems.items.length > 0 || submitItems.folders.length > 0),
    checkout: sets.checkout.length > 0,
    addNew: changelistReady && (sets.add.length > 0 || sets.unadd.length > 0 || sets.ignoredSelected.length > 0),
    delete:
      changelistReady &&
      (sets.del.length > 0 ||
        sets.delLocalOnly.length > 0 ||
        sets.delFolders.length > 0 ||
        sets.delLocalOnlyFolders.length > 0),
    revert: changelistReady && sets.revert.length > 0,
    forceCheckin: sets.forceCheckin.length > 0,
  };
}

const ALL_OFF: ActionFlags = {
  refresh: false,
  pull: false,
  submit: false,
  checkout: false,
  addNew: false,
  delete: false,
  revert: false,
  forceCheckin: false,
};

export function activeFlags(idle: ActionFlags, busy: boolean): ActionFlags {
  return busy ? ALL_OFF : idle;
}

// The number the next submit will get; a head revision that is not a finite number counts as 0.
export function nextRevision(headRevision: unknown): number {
  return typeof headRevision === 'number' && Number.isFinite(headRevision) ? headRevision + 1 : 1;
}
