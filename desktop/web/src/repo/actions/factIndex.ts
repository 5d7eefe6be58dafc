// What the action rules need to know about a workspace regardless of the selection, worked out
// once per facts record: selecting is then one pass over the paths in scope. The hook keeps one
// facts record per status answer, so a selection change finds the index ready.
import { isEdited, isMine } from '../sync';
import type { WorkspaceFacts } from './types';

export interface FactIndex {
  // Every server path, in server order (shared: never changed by its readers).
  serverPaths: readonly string[];
  // Server paths that Checkout leaves out: marked for delete or locked by anyone.
  noCheckout: Set<string>;
  // Server paths that Delete leaves out: marked for delete or locked elsewhere.
  noDelete: Set<string>;
  // Server paths edited here, in server order, and those of them checked out here.
  edited: string[];
  editedMine: Set<string>;
  // Local paths that are not on the server, in listing order.
  localOnly: string[];
  // Every folder that holds a server file, and those holding one locked elsewhere.
  serverFolders: Set<string>;
  blockedFolders: Set<string>;
  // Every folder that holds a local file.
  localFolders: Set<string>;
}

const cache = new WeakMap<WorkspaceFacts, FactIndex>();

function addAncestors(path: string, into: Set<string>): void {
  for (let slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
    const folder = path.slice(0, slash);
    if (into.has(folder)) return; // its own ancestors are in already
    into.add(folder);
  }
}

// Adds the folders of paths that mostly come grouped by folder: a path in the same folder as the
// one before costs no new text.
function folderCollector(into: Set<string>): (path: string) => void {
  let last = '';
  return (path) => {
    const slash = path.lastIndexOf('/');
    if (slash <= 0) return;
    if (slash === last.length && path.startsWith(last)) return;
    last = path.slice(0, slash);
    addAncestors(path, into);
  };
}

// Checked out by someone else, or by me on another device.
function lockedElsewhereStatus(status: string | undefined): boolean {
  return status === 'lockedByOther' || status === 'lockedByMeElsewhere';
}

export function factIndex(facts: WorkspaceFacts): FactIndex {
  const known = cache.get(facts);
  if (known) return known;
  const { serverFiles, localFiles, statusOf, locks, manifest, changelist, me } = facts;
  const index: FactIndex = {
    serverPaths: [...serverFiles.keys()],
    noCheckout: new Set(),
    noDelete: new Set(),
    edited: [],
    editedMine: new Set(),
    localOnly: [],
    serverFolders: new Set(),
    blockedFolders: new Set(),
    localFolders: new Set(),
  };
  // Statuses and locks are few; they are walked on their own.
  for (const [path, status] of statusOf) {
    if (!serverFiles.has(path)) continue;
    if (status === 'markedForDelete') {
      index.noCheckout.add(path);
      index.noDelete.add(path);
    } else if (lockedElsewhereStatus(status)) {
      index.noDelete.add(path);
      addAncestors(path, index.blockedFolders);
    }
  }
  for (const path of Object.keys(locks)) if (serverFiles.has(path)) index.noCheckout.add(path);
  const serverFolder = folderCollector(index.serverFolders);
  for (const path of serverFiles.keys()) {
    serverFolder(path);
    if (isEdited(path, localFiles, serverFiles, manifest, changelist.del)) {
      index.edited.push(path);
      if (isMine(path, locks, me)) index.editedMine.add(path);
    }
  }
  const localFolder = folderCollector(index.localFolders);
  for (const path of localFiles.keys()) {
    localFolder(path);
    if (!serverFiles.has(path)) index.localOnly.push(path);
  }
  cache.set(facts, index);
  return index;
}
