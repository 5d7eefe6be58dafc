// Loading and saving the changelist and the synced manifest of one scope. Inside the desktop the
// records live in the native client state, where the command executor reads and writes them too;
// in a plain browser they live in local storage.
//
// The executor may rewrite a record at any time (a console command, a repository action), so a
// change made by the page never writes back the copy it holds in memory: `editChangelist` and
// `editSyncedManifest` load the record inside the key's write queue, apply the edit to what was
// just loaded and save that. A console `revert` of a delete therefore survives the page's next
// save.
import { loadClientState, nativeBridge, saveClientState } from '../../shell/bridge';
import {
  browserChangelist,
  browserManifest,
  changelistEmpty,
  changelistKey,
  changelistText,
  parseChangelist,
  parseManifest,
  manifestText,
  syncedKey,
  writeBrowserChangelist,
  writeBrowserManifest,
  type Changelist,
  type Manifest,
} from './records';
import { pendingSaves, queueClientStateSave, queueOnKey } from './writeQueue';

interface RecordKind<R> {
  key: (scope: string) => string;
  parse: (text: string) => R;
  text: (record: R) => string;
  browser: (scope: string) => R;
  writeBrowser: (scope: string, record: R) => void;
  empty: (record: R) => boolean;
}

const CHANGELIST: RecordKind<Changelist> = {
  key: changelistKey,
  parse: parseChangelist,
  text: changelistText,
  browser: browserChangelist,
  writeBrowser: writeBrowserChangelist,
  empty: changelistEmpty,
};

const MANIFEST: RecordKind<Manifest> = {
  key: syncedKey,
  parse: parseManifest,
  text: manifestText,
  browser: browserManifest,
  writeBrowser: writeBrowserManifest,
  empty: (m) => m.size === 0,
};

const inDesktop = () => nativeBridge() !== null;

// Runs inside the key's queue. A stored text is parsed; no record yet (null) migrates the browser
// form's entry, saving it when not empty; a failed load (undefined) falls back to the browser form
// without saving anything.
async function loadInQueue<R>(kind: RecordKind<R>, scope: string): Promise<R> {
  if (!inDesktop()) return kind.browser(scope);
  const key = kind.key(scope);
  const answer = await loadClientState(key);
  if (typeof answer === 'string') return kind.parse(answer);
  const local = kind.browser(scope);
  if (answer === null && !kind.empty(local)) await saveClientState(key, kind.text(local));
  return local;
}

function load<R>(kind: RecordKind<R>, scope: string): Promise<R> {
  if (!inDesktop()) return Promise.resolve(kind.browser(scope));
  return queueOnKey(kind.key(scope), () => loadInQueue(kind, scope));
}

function save<R>(kind: RecordKind<R>, scope: string, record: R): Promise<boolean> {
  if (!inDesktop()) {
    kind.writeBrowser(scope, record);
    return Promise.resolve(true);
  }
  return queueClientStateSave(kind.key(scope), kind.text(record));
}

export interface EditOutcome<R> {
  // The record after the edit (the loaded one when the edit changed nothing).
  record: R;
  changed: boolean;
  saved: boolean;
}

// Loads the record, applies `edit` (null: nothing to change) and saves the result, all inside the
// key's queue. A record that cannot be loaded from the native side is edited from `fallback`.
function edit<R>(kind: RecordKind<R>, scope: string, change: (record: R) => R | null, fallback: () => R): Promise<EditOutcome<R>> {
  const run = async (): Promise<EditOutcome<R>> => {
    let current: R;
    if (!inDesktop()) {
      current = kind.browser(scope);
    } else {
      const answer = await loadClientState(kind.key(scope));
      current = typeof answer === 'string' ? kind.parse(answer) : fallback();
    }
    const next = change(current);
    if (next === null) return { record: current, changed: false, saved: false };
    if (!inDesktop()) {
      kind.writeBrowser(scope, next);
      return { record: next, changed: true, saved: true };
    }
    const saved = await saveClientState(kind.key(scope), kind.text(next));
    return { record: next, changed: true, saved };
  };
  if (!inDesktop()) return Promise.resolve().then(run);
  return queueOnKey(kind.key(scope), run);
}

export const loadChangelist = (scope: string) => load(CHANGELIST, scope);
export const saveChangelist = (scope: string, c: Changelist) => save(CHANGELIST, scope, c);
export const loadSyncedManifest = (scope: string) => load(MANIFEST, scope);
export const saveSyncedManifest = (scope: string, m: Manifest) => save(MANIFEST, scope, m);

export const editChangelist = (scope: string, change: (c: Changelist) => Changelist | null, fallback: () => Changelist) =>
  edit(CHANGELIST, scope, change, fallback);
export const editSyncedManifest = (scope: string, change: (m: Manifest) => Manifest | null, fallback: () => Manifest) =>
  edit(MANIFEST, scope, change, fallback);

// Settles once every load and save queued so far for the scope's two records has settled; a
// structured run waits for it, so the executor reads what the page last wrote.
export const scopeSaves = (scope: string) => pendingSaves([changelistKey(scope), syncedKey(scope)]);
