// What each toolbar action would touch for a selection scope.
import { isEdited, isMine } from '../sync';
import { ancestorsOf, isAtOrUnder, scopeTest } from './scope';
import type { ActionSets, AddMode, SelectionScope, WorkspaceFacts } from './types';

// Checked out by someone else, or by me on another device.
export function isLockedElsewhere(facts: WorkspaceFacts, path: string): boolean {
  const status = facts.statusOf.get(path);
  return status === 'lockedByOther' || status === 'lockedByMeElsewhere';
}

export function actionSets(scope: SelectionScope, facts: WorkspaceFacts): ActionSets {
  const test = scopeTest(scope);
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
  const { serverFiles, localFiles, statusOf, changelist, manifest, me } = facts;
  const revert = new Set<string>();

  for (const path of serverFiles.keys()) {
    if (!test(path)) continue;
    const status = statusOf.get(path);
    const locked = Object.prototype.hasOwnProperty.call(facts.locks, path);
    if (status !== 'markedForDelete' && !locked) sets.checkout.push(path);
    if (status !== 'markedForDelete' && !isLockedElsewhere(facts, path)) sets.del.push(path);
    if (!isMine(path, facts.locks, me) && isEdited(path, localFiles, serverFiles, manifest, changelist.del)) revert.add(path);
  }

  for (const path of localFiles.keys()) {
    if (serverFiles.has(path) || !test(path)) continue;
    const status = statusOf.get(path);
    if (status === 'notAdded') sets.add.push(path);
    else if (status === 'markedForAdd') sets.unadd.push(path);
    else if (status === undefined) sets.ignoredSelected.push(path);
    sets.delLocalOnly.push(path);
  }

  // Locks on paths that are no longer on the server still count for Revert and force check-in.
  for (const path of Object.keys(facts.locks)) {
    if (!test(path)) continue;
    sets.forceCheckin.push(path);
    if (isMine(path, facts.locks, me)) revert.add(path);
  }
  for (const path of changelist.del) if (test(path)) revert.add(path);
  sets.revert = [...revert];

  if (scope.folders.length > 0) {
    // One pass over the server files finds, for every folder, whether it holds server files and
    // whether one of them is locked elsewhere.
    const wanted = new Set(scope.folders);
    const holdsServer = new Set<string>();
    const blocked = new Set<string>();
    for (const path of serverFiles.keys()) {
      const elsewhere = isLockedElsewhere(facts, path);
      for (const folder of ancestorsOf(path)) {
        if (!wanted.has(folder)) continue;
        holdsServer.add(folder);
        if (elsewhere) blocked.add(folder);
      }
    }
    const holdsLocal = new Set<string>();
    for (const path of localFiles.keys()) {
      for (const folder of ancestorsOf(path)) if (wanted.has(folder)) holdsLocal.add(folder);
    }
    const alreadyDeleted = (folder: string) => {
      for (const marked of changelist.delFolders) if (isAtOrUnder(folder, marked)) return true;
      return false;
    };
    for (const folder of scope.folders) {
      if (holdsServer.has(folder)) {
        if (!blocked.has(folder) && !alreadyDeleted(folder)) sets.delFolders.push(folder);
      } else {
        sets.delLocalOnlyFolders.push(folder);
        if (holdsLocal.has(folder)) sets.delNeedsConfirm = true;
      }
    }
  }
  if (sets.delLocalOnly.length > 0) sets.delNeedsConfirm = true;
  return sets;
}

export function addModeOf(sets: Pick<ActionSets, 'add' | 'unadd'>): AddMode {
  return sets.add.length === 0 && sets.unadd.length > 0 ? 'unadd' : 'add';
}
