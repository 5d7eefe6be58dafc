// Rolling files back to an older revision through the server, then bringing the workspace copies,
// the changelist and the manifest in line.
import { deleteWorkspaceFiles, nativeBridge, readWorkspaceTree } from '../../shell/bridge';
import type { ActionEnv } from './env';
import { flattenListing, hasRealLocalChanges } from '../sync';
import { pullPaths } from './pullPaths';
import { settle } from './settle';
import type { DialogRequest, LocalFile, ServerFile } from './types';

export const ALREADY = 'already at that content';
export const NOTHING = 'nothing to roll back';
export const HAS_LOCAL_CHANGES = 'Has local changes — revert them first';

export type RollbackOutcome =
  | { path: string; ok: true; change: string | null; revision: number | null }
  | { path: string; ok: false; error: string };

export interface RollbackCounts {
  succeeded: number;
  already: number;
  blocked: number;
  done: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The new revision of a reply: `revision` itself when it is an integer, else the `revision` inside it.
export function replyRevision(reply: Record<string, unknown>): number | null {
  const revision = reply.revision;
  if (Number.isInteger(revision)) return revision as number;
  if (isRecord(revision) && Number.isInteger(revision.revision)) return revision.revision as number;
  return null;
}

export function replyChange(reply: Record<string, unknown>): string | null {
  const change = reply.change;
  return isRecord(change) && typeof change.change === 'string' ? change.change : null;
}

export function rollbackCounts(outcomes: readonly RollbackOutcome[]): RollbackCounts {
  let succeeded = 0;
  let already = 0;
  let blocked = 0;
  for (const outcome of outcomes) {
    if (outcome.ok) succeeded++;
    else if (outcome.error === ALREADY || outcome.error === NOTHING) already++;
    else blocked++;
  }
  return { succeeded, already, blocked, done: succeeded + already };
}

export function rollbackLine(revision: number, counts: RollbackCounts): { type: 'out' | 'err'; text: string } {
  let text = `rollback to revision ${revision}: ${counts.succeeded} rolled back`;
  if (counts.already > 0) text += `, ${counts.already} already there`;
  if (counts.blocked > 0) text += `, ${counts.blocked} blocked`;
  return { type: counts.blocked > 0 ? 'err' : 'out', text };
}

// What became of the workspace copies after the server accepted a rollback: `synced` when the
// flow went on to bring them in line, and the paths whose download or local deletion failed.
export interface WorkspaceUpdate {
  synced: boolean;
  failed: ReadonlyMap<string, string>;
}

export const NOT_SYNCED: WorkspaceUpdate = { synced: false, failed: new Map() };

export function rollbackNote(outcome: RollbackOutcome, failed: ReadonlyMap<string, string> = new Map()): string {
  if (outcome.ok) {
    const note = `rev ${outcome.revision ?? '—'}`;
    const problem = failed.get(outcome.path);
    return problem === undefined ? note : `${note} — workspace copy not updated: ${problem}`;
  }
  if (outcome.error === ALREADY) return 'Already at that revision';
  if (outcome.error === NOTHING) return 'Already absent at that revision';
  return outcome.error;
}

// The console line naming the workspace copies a rollback could not update, or null.
export function workspaceFailureLine(update: WorkspaceUpdate): { type: 'err'; text: string } | null {
  if (update.failed.size === 0) return null;
  const parts: string[] = [];
  for (const [path, problem] of update.failed) parts.push(`${path} (${problem})`);
  return { type: 'err', text: `rollback: workspace copies not updated: ${parts.join(', ')}` };
}

// The report after a rollback, saying whether the workspace copies were brought in line.
export function rollbackReport(
  revision: number,
  outcomes: readonly RollbackOutcome[],
  update: WorkspaceUpdate,
  close: () => void,
): DialogRequest {
  const counts = rollbackCounts(outcomes);
  const { done, blocked, succeeded } = counts;
  const one = done === 1;
  let title: string;
  let text: string;
  if (blocked > 0) {
    title = done > 0 ? 'Rollback partially complete' : 'Rollback blocked';
    text =
      done > 0
        ? `${done} ${one ? 'file is' : 'files are'} now at revision ${revision}; ${blocked} could not be — see below.`
        : `No files could be rolled back to revision ${revision} — see why below.`;
  } else if (succeeded > 0) {
    title = 'Rollback complete';
    const failed = update.failed.size;
    const tail = !update.synced
      ? 'Pull Latest to update your workspace copies.'
      : failed > 0
        ? `${failed === 1 ? '1 workspace copy' : `${failed} workspace copies`} could not be updated — see below.`
        : 'Your workspace copies were updated to match.';
    text = `Restored ${one ? 'this file' : 'these files'} to revision ${revision}. ${tail}`;
  } else {
    title = 'Rollback complete';
    text = `${one ? 'This file was' : 'These files were'} already at revision ${revision} — nothing to change.`;
  }
  const warn = blocked > 0;
  return {
    type: 'filelist',
    variant: warn ? 'warning' : 'info',
    icon: warn ? 'assets/circle_exclaim.svg' : 'assets/circle_check.svg',
    color: warn ? 'orange' : 'pale-green',
    title,
    text,
    rows: outcomes.map((outcome) => ({ path: outcome.path, note: rollbackNote(outcome, update.failed) })),
    columnLabel: 'Result',
    actions: [{ label: 'Okay', action: close }],
  };
}

// Server files of a depot tree: path → hash, size and head revision, folder names joined by "/".
export function flattenServerFiles(tree: { children?: unknown[] } | null | undefined): Map<string, ServerFile> {
  const files = new Map<string, ServerFile>();
  const walk = (children: unknown, prefix: string) => {
    if (!Array.isArray(children)) return;
    for (const node of children) {
      if (!isRecord(node) || typeof node.name !== 'string') continue;
      const path = prefix + node.name;
      if (node.type === 'folder') walk(node.children, `${path}/`);
      else {
        files.set(path, {
          hash: typeof node.hash === 'string' ? node.hash : null,
          sizeBytes: typeof node.sizeBytes === 'number' ? node.sizeBytes : 0,
          headRevision: typeof node.headRevision === 'number' ? node.headRevision : null,
        });
      }
    }
  };
  walk(tree?.children, '');
  return files;
}


// Every path and each folder above it.
function enclosingFolders(paths: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const path of paths) {
    out.add(path);
    for (let slash = path.indexOf('/'); slash !== -1; slash = path.indexOf('/', slash + 1)) out.add(path.slice(0, slash));
  }
  return out;
}

// The workspace's files as they are on disk now, not as the last listing saw them: a file edited
// since then must not be overwritten. Without a workspace folder, or outside the desktop app,
// nothing local can be touched.
async function localFilesNow(env: ActionEnv): Promise<{ ok: true; files: Map<string, LocalFile> } | { ok: false; error: string }> {
  if (!env.workspacePath || nativeBridge() === null) return { ok: true, files: new Map() };
  const answer = await readWorkspaceTree(env.workspacePath, { hashes: true });
  if (!answer.ok) return { ok: false, error: answer.error || 'Could not read folder.' };
  return { ok: true, files: flattenListing(answer.children).files };
}

export async function performRollback(env: ActionEnv, paths: readonly string[], revision: number): Promise<void> {
  const { api } = env;
  if (!api || paths.length === 0) return;
  env.setBusy('action');
  try {
    const local = await localFilesNow(env);
    const { serverFiles, manifest } = env.facts;
    const outcomes: RollbackOutcome[] = [];
    let locks: Record<string, unknown> | null = null;
    for (const path of paths) {
      if (!local.ok) {
        outcomes.push({ path, ok: false, error: local.error });
        continue;
      }
      // The page has no way to force: local work would be overwritten or deleted without a word.
      if (hasRealLocalChanges(path, local.files, serverFiles, manifest, { unhashedCounts: true })) {
        outcomes.push({ path, ok: false, error: HAS_LOCAL_CHANGES });
        continue;
      }
      const reply = await api.rollbackFile(path, revision);
      if (!reply.ok) {
        outcomes.push({ path, ok: false, error: reply.error || 'Rollback failed.' });
        continue;
      }
      const record = reply as unknown as Record<string, unknown>;
      outcomes.push({ path, ok: true, change: replyChange(record), revision: replyRevision(record) });
      if (isRecord(record.locks)) locks = record.locks;
    }
    if (locks) env.setLocks(locks);

    const successes = outcomes.filter((outcome) => outcome.ok);
    let tree = await env.refreshDepotTree();
    let update = NOT_SYNCED;
    if (successes.length > 0) {
      if (!tree) {
        // Unchanged or superseded: the provider's tree serves when it already shows our revisions.
        await settle();
        const current = env.serverTree();
        // A loop, not a spread: a rollback of a few hundred thousand files must not overflow the stack.
        let highest = -Infinity;
        for (const outcome of successes) highest = Math.max(highest, outcome.revision ?? Infinity);
        if (current.depotTree && Number.isFinite(highest) && current.headRevision >= highest) tree = current.depotTree;
      }
      if (tree) update = await syncWorkspace(env, tree, successes);
    }

    env.log(rollbackLine(revision, rollbackCounts(outcomes)));
    const failures = workspaceFailureLine(update);
    if (failures) env.log(failures);
    if (env.warningsEnabled) env.setDialog(rollbackReport(revision, outcomes, update, () => env.setDialog(null)));
  } finally {
    env.setBusy(null);
  }
}

async function syncWorkspace(
  env: ActionEnv,
  tree: { children?: unknown[] },
  successes: readonly (RollbackOutcome & { ok: true })[],
): Promise<WorkspaceUpdate> {
  const serverFiles = flattenServerFiles(tree);
  const deleted = successes.filter((outcome) => outcome.change === 'deleted').map((outcome) => outcome.path);
  const fetch = successes
    .filter((outcome) => outcome.change !== 'deleted' && serverFiles.has(outcome.path))
    .map((outcome) => outcome.path);
  const failed = new Map<string, string>();

  if (deleted.length > 0) env.sync.answerDeletions(deleted);
  if (fetch.length > 0) {
    const result = await pullPaths(env, fetch, serverFiles);
    for (const error of result.errors) failed.set(error.path, error.error);
    if (!result.ok && result.errors.length === 0) {
      // The whole pull failed (the command itself, or outside the desktop app).
      for (const path of fetch) failed.set(path, result.error || 'download failed');
    }
    if (result.ok || result.errors.length > 0) {
      await env.sync.recordBaseHashes(
        fetch.filter((path) => !failed.has(path)),
        serverFiles,
      );
    }
  }
  if (deleted.length > 0 && env.workspacePath) {
    const answer = await deleteWorkspaceFiles({ folderPath: env.workspacePath, paths: deleted });
    if (!answer.ok) {
      const notDeleted = answer.failed.length > 0 ? answer.failed : deleted;
      for (const path of notDeleted) if (typeof path === 'string') failed.set(path, answer.error || 'could not delete the local copy');
    }
  }
  const rolled = new Set(successes.map((outcome) => outcome.path));
  const holders = enclosingFolders(fetch);
  await env.sync.updateChangelist((changelist) => {
    for (const path of rolled) {
      changelist.add.delete(path);
      changelist.del.delete(path);
    }
    // A restored file lifts the delete mark of every folder that holds it, as a revert does:
    // else it stays hidden and the next submit deletes the folder on the server again.
    for (const folder of [...changelist.delFolders]) if (holders.has(folder)) changelist.delFolders.delete(folder);
  });
  await env.reloads.reloadWorkspace();
  env.pulse([...fetch, ...deleted]);
  return { synced: true, failed };
}
