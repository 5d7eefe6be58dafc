// Small workspaces for the actions' tests: a few lines describe the server, the disk, the statuses,
// the locks and the changelist.
import { createTransferStore } from '../sync';
import type { ActionEnv, SyncOps } from './env';
import { actionSets } from './actionSets';
import type { Changelist, LocalFile, Locks, Manifest, SelectionScope, ServerFile, WorkspaceFacts } from './types';

export const ME = { username: 'dev', deviceId: 'dev-1' };

export interface FactsGiven {
  // path → hash (or null for an unhashed file)
  server?: Record<string, string | null>;
  local?: Record<string, string | null>;
  status?: Record<string, string>;
  locks?: Record<string, [username: string, deviceId: string]>;
  add?: string[];
  del?: string[];
  delFolders?: string[];
  manifest?: Record<string, string | null>;
}

export function facts(given: FactsGiven): WorkspaceFacts {
  const serverFiles = new Map<string, ServerFile>(
    Object.entries(given.server ?? {}).map(([path, hash]) => [path, { hash, sizeBytes: 1, headRevision: 3 }]),
  );
  const localFiles = new Map<string, LocalFile>(
    Object.entries(given.local ?? {}).map(([path, hash]) => [path, { hash, writable: false, sizeBytes: 1 }]),
  );
  const locks: Locks = {};
  for (const [path, [username, deviceId]] of Object.entries(given.locks ?? {})) {
    locks[path] = { username, deviceId, deviceName: `${deviceId}-name` };
  }
  return {
    serverFiles,
    localFiles,
    statusOf: new Map(Object.entries(given.status ?? {})),
    locks,
    changelist: { add: new Set(given.add), del: new Set(given.del), delFolders: new Set(given.delFolders) },
    manifest: new Map(Object.entries(given.manifest ?? {})) as Manifest,
    me: ME,
  };
}

export const scopeOf = (given: Partial<SelectionScope>): SelectionScope => ({
  hasRoot: false,
  files: [],
  folders: [],
  ...given,
});

export interface TestEnv extends ActionEnv {
  lines: { type: string; text: string }[];
  dialogs: unknown[];
  busyLog: (string | null)[];
  pulses: (readonly string[])[];
  changelistEdits: number;
  // The records as the fake sync operations left them.
  state: { changelist: Changelist; manifest: Manifest };
  syncLog: { answered: string[]; submitted: string[]; reloads: number; based: string[] };
}

// An environment over fake operations that record what the flows did.
export function testEnv(f: WorkspaceFacts, scope: SelectionScope, overrides: Partial<ActionEnv> = {}): TestEnv {
  const changelist = {
    add: new Set(f.changelist.add),
    del: new Set(f.changelist.del),
    delFolders: new Set(f.changelist.delFolders),
  };
  let manifest: Manifest = new Map(f.manifest);
  const sync: SyncOps & { answered: string[]; submitted: string[]; reloads: number; based: string[] } = {
    changelistReady: true,
    manifestReady: true,
    answered: [],
    submitted: [],
    reloads: 0,
    based: [],
    updateChangelist: async (edit) => {
      env.changelistEdits += 1;
      edit(changelist);
      return true;
    },
    updateManifest: async (change) => {
      const next = change(manifest);
      if (next) manifest = next;
      return true;
    },
    recordBaseHashes: async (paths) => {
      sync.based.push(...paths);
      return true;
    },
    bumpReload: () => {
      sync.reloads += 1;
    },
    settleSaves: async () => {},
    answerDeletions: (paths) => void sync.answered.push(...paths),
    addRecentlySubmitted: (paths) => void sync.submitted.push(...paths),
  };
  const env: TestEnv = {
    api: null,
    context: { api: null, account: { username: ME.username, deviceName: 'Desk' }, deviceId: ME.deviceId, activeProjectId: 'p1', projectName: 'Demo', workspacePath: '/ws' },
    workspacePath: '/ws',
    scope,
    facts: f,
    sets: actionSets(scope, f),
    sync,
    transfer: createTransferStore(),
    reloads: {
      refreshDepotTree: async () => null,
      refreshLocks: async () => {},
      reloadWorkspace: async () => {},
    },
    refreshDepotTree: async () => null,
    serverTree: () => ({ depotTree: null, headRevision: 0, locks: f.locks }),
    setLocks: () => {},
    displayName: (name) => name,
    allowUncheckedEdits: false,
    warningsEnabled: true,
    lines: [],
    dialogs: [],
    busyLog: [],
    pulses: [],
    changelistEdits: 0,
    state: {
      changelist,
      get manifest() {
        return manifest;
      },
    },
    syncLog: sync,
    log: (line) => void env.lines.push(line),
    setDialog: (request) => void env.dialogs.push(request),
    setBusy: (kind) => void env.busyLog.push(kind),
    pulse: (paths) => void env.pulses.push(paths),
    ...overrides,
  };
  return env;
}
