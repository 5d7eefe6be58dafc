// What each toolbar action would touch for a selection scope.
import { isMine } from '../sync';
import { factIndex } from './factIndex';
import { isAtOrUnder, scopeTest } from './scope';
import type { ActionSets, AddMode, SelectionScope, WorkspaceFacts } from './types';

export function actionSets(scope: SelectionScope, facts: WorkspaceFacts): ActionSets {
  const test = scopeTest(scope);
  const index = factIndex(facts);
  const { statusOf, changelist, locks, me } = facts;
  const sets: ActionSets = {
    checkout: [],
    add: [],
    unadd: [],
    del: [],
    delLocalOnly: [],
    delFolders: [],
    delLocalOnlyFolders: [],
    delNeedsConfirm: false,
    ignoredSelected: [],
    revert: [],
    forceCheckin: [],
  };

  const { noCheckout, noDelete, serverPaths } = index;
  if (scope.hasRoot && noCheckout.size === 0 && noDelete.size === 0) {
    // The whole workspace with nothing held back: the index's list as it is.
    sets.checkout = serverPaths as string[];
    sets.del = serverPaths as string[];
  } else {
    for (const path of serverPaths) {
      if (!test(path)) continue;
      if (noCheckout.size === 0 || !noCheckout.has(path)) sets.checkout.push(path);
      if (noDelete.size === 0 || !noDelete.has(path)) sets.del.push(path);
    }
  }

  for (const path of index.localOnly) {
    if (!test(path)) continue;
    const status = statusOf.get(path);
    if (status === 'notAdded') sets.add.push(path);
    else if (status === 'markedForAdd') sets.unadd.push(path);
    else if (status === undefined) sets.ignoredSelected.push(path);
    sets.delLocalOnly.push(path);
  }

  // Revert: my locks (also on paths gone from the server), the deletes, and edits not checked out.
  const revert = new Set<string>();
  for (const path of Object.keys(locks)) {
    if (!test(path)) continue;
    sets.forceCheckin.push(path);
    if (isMine(path, locks, me)) revert.add(path);
  }
  for (const path of changelist.del) if (test(path)) revert.add(path);
  for (const path of index.edited) if (!index.editedMine.has(path) && test(path)) revert.add(path);
  sets.revert = [...revert];

  if (scope.folders.length > 0) {
    const alreadyDeleted = (folder: string) => {
      for (const marked of changelist.delFolders) if (isAtOrUnder(folder, marked)) return true;
      return false;
    };
    for (const folder of scope.folders) {
      if (index.serverFolders.has(folder)) {
        if (!index.blockedFolders.has(folder) && !alreadyDeleted(folder)) sets.delFolders.push(folder);
      } else {
        sets.delLocalOnlyFolders.push(folder);
        if (index.localFolders.has(folder)) sets.delNeedsConfirm = true;
      }
    }
  }
  if (sets.delLocalOnly.length > 0) sets.delNeedsConfirm = true;
  return sets;
}

export function addModeOf(sets: Pick<ActionSets, 'add' | 'unadd'>): AddMode {
  return sets.add.length === 0 && sets.unadd.length > 0 ? 'unadd' : 'add';
}
