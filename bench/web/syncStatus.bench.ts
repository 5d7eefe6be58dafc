// The workspace sync state on 10,000 and 100,000 files in folders of 100: a status answer applied
// as the status map, and a lock-table change through the watchers, each against one plain pass.
import {
  missingPaths,
  nextManifest,
  writableFixes,
  type LocalFacts,
  type LocalFile,
  type Locks,
  type ServerFile,
} from '../../desktop/web/src/repo/sync/facts';
import { applyStatusAnswer, visibleStatuses } from '../../desktop/web/src/repo/sync/statusMap';
import { checkoutConflicts, staleBases } from '../../desktop/web/src/repo/sync/warnings';
import { random } from './data';
import { benchCase } from './harness';

const PER_FOLDER = 100;
const FILES = { sizes: [10_000, 100_000], unit: 'files' } as const;
const KINDS = ['modified', 'outdated', 'checkedOutByMe', 'notAdded', 'markedForAdd', 'lockedByOther', 'lockedByMeElsewhere', 'namingIssue', 'markedForDelete'];
const LABELS: Record<string, string> = {
  modified: 'Modified',
  outdated: 'Outdated',
  checkedOutByMe: 'Checked out',
  notAdded: 'Not added',
  markedForAdd: 'Marked for add',
  lockedByOther: 'Checked out by',
  lockedByMeElsewhere: 'Checked out by you on',
  namingIssue: 'Naming issue',
  markedForDelete: 'Marked for delete',
};

const hex = (n: number) => n.toString(16).padStart(64, '0');

function paths(files: number): string[] {
  const out: string[] = [];
  for (let f = 0; f < files / PER_FOLDER; f++) for (let i = 0; i < PER_FOLDER; i++) out.push(`folder_${f}/asset_${i}.bin`);
  return out;
}

function detailOf(kind: string, next: () => number): unknown {
  switch (kind) {
    case 'outdated':
      return { headRevision: 1 + Math.floor(next() * 40), withChanges: next() < 0.2 };
    case 'checkedOutByMe':
      return { modified: next() < 0.5 };
    case 'lockedByOther': {
      const who = ['bob', 'cy', 'dee'][Math.floor(next() * 3)]!;
      return { holder: who, holderDisplayName: who.toUpperCase() };
    }
    case 'lockedByMeElsewhere':
      return { deviceName: 'Studio' };
    case 'namingIssue':
      return { reason: 'trailing dot' };
    default:
      return null;
  }
}

// The answer's JSON text, as the native bridge hands it over: every file on the server, and a
// status for every file.
function answerText(files: number): string {
  const next = random(7);
  const serverFiles: Record<string, unknown> = {};
  const statuses: unknown[] = [];
  for (const path of paths(files)) {
    serverFiles[path] = { hash: hex(Math.floor(next() * 1e12)), sizeBytes: Math.floor(next() * 5e7), headRevision: 1 + Math.floor(next() * 40) };
    const kind = KINDS[Math.floor(next() * KINDS.length)]!;
    statuses.push({ path, status: kind, detail: detailOf(kind, next) });
  }
  return JSON.stringify({ statuses, serverFiles, vanished: [] });
}

benchCase<string>({
  name: 'sync: a status answer applied as the status map / JSON.parse plus a Map of path to label',
  goal: 2,
  ...FILES,
  setup: answerText,
  measured: (text) => {
    const result = applyStatusAnswer(JSON.parse(text));
    return visibleStatuses(result.descriptors, true, null);
  },
  baseline: (text) => {
    const answer = JSON.parse(text) as { statuses: { path: string; status: string }[] };
    const map = new Map<string, string>();
    for (const e of answer.statuses) map.set(e.path, LABELS[e.status]!);
    return map;
  },
});

interface LockChange {
  server: Map<string, ServerFile>;
  local: LocalFacts;
  manifest: Map<string, string | null>;
  locks: Locks;
  // Copies of the listing and the manifest, one per timed call: what the watchers learn once per
  // listing and manifest is worked out afresh each time, as after a new listing.
  fresh: { local: LocalFacts; manifest: Map<string, string | null> }[];
  turn: number;
}

// Every file synced, a tenth of them edited here, a lock on every tenth file (10,000 at 100,000
// files), of teammates and of this user.
function lockChange(count: number): LockChange {
  const next = random(11);
  const server = new Map<string, ServerFile>();
  const files = new Map<string, LocalFile>();
  const manifest = new Map<string, string | null>();
  const locks: Locks = {};
  let n = 0;
  for (const path of paths(count)) {
    const hash = hex(n++);
    server.set(path, { hash, sizeBytes: 1, headRevision: 3 });
    files.set(path, { hash: next() < 0.1 ? hex(n + 1e9) : hash, writable: false, sizeBytes: 1 });
    manifest.set(path, hash);
    if (n % 10 === 0) locks[path] = next() < 0.5 ? { username: 'bob', deviceId: 'b1', deviceName: 'Bob PC' } : { username: 'ann', deviceId: 'me', deviceName: 'Here' };
  }
  const local: LocalFacts = { files, unreadable: new Set() };
  const fresh = Array.from({ length: 8 }, () => ({ local: { files: new Map(files), unreadable: new Set<string>() }, manifest: new Map(manifest) }));
  return { server, local, manifest, locks, fresh, turn: 0 };
}

const ME = { username: 'ann', deviceId: 'me' };
const NONE = new Set<string>();

benchCase<LockChange>({
  name: 'sync: a lock-table change, a lock per ten files (read-only flags, conflict and stale watchers, manifest upkeep) / one pass comparing hashes',
  goal: 3,
  ...FILES,
  budgetMs: 100,
  setup: lockChange,
  measured: (change) => {
    const { server, locks } = change;
    change.turn = (change.turn + 1) % change.fresh.length;
    const { local, manifest } = change.fresh[change.turn]!;
    return [
      writableFixes(local.files, server, locks, ME, false),
      checkoutConflicts({ locks, me: ME, local: local.files, server, manifest, del: NONE, warned: NONE }),
      staleBases({ server, local: local.files, manifest, del: NONE, warned: NONE }),
      missingPaths(manifest, local),
      nextManifest(manifest, local, server),
    ];
  },
  baseline: ({ server, local }) => {
    let differ = 0;
    for (const [path, file] of server) if (local.files.get(path)?.hash !== file.hash) differ += 1;
    return differ;
  },
});

// The same change as the sync hook sees it: only the read-only flags and the conflict watcher
// depend on the locks; the stale watcher and the manifest upkeep follow the listing and the
// server files and do not run again.
benchCase<LockChange>({
  name: 'sync: a lock-table change, a lock per ten files, as the hook re-runs it (read-only flags, conflict watcher) / one pass comparing hashes',
  goal: 3,
  ...FILES,
  budgetMs: 100,
  setup: lockChange,
  measured: ({ server, local, manifest, locks }) => [
    writableFixes(local.files, server, locks, ME, false),
    checkoutConflicts({ locks, me: ME, local: local.files, server, manifest, del: NONE, warned: NONE }),
  ],
  baseline: ({ server, local }) => {
    let differ = 0;
    for (const [path, file] of server) if (local.files.get(path)?.hash !== file.hash) differ += 1;
    return differ;
  },
});
