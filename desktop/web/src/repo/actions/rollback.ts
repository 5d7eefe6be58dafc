// Rolling files back to an older revision through the server, then bringing the workspace copies,
// the changelist and the manifest in line.
import { deleteWorkspaceFiles } from '../../shell/bridge';
import type { ActionEnv } from './env';
import { hasRealLocalChanges } from '../sync';
import { pullPaths } from './pullPaths';
import { settle } from './settle';
import type { DialogRequest, ServerFile } from './types';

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

export function rollbackNote(outcome: RollbackOutcome): string {
  if (outcome.ok) return `rev ${outcome.revision ?? '—'}`;
  if (outcome.error === ALREADY) return 'Already at that revision';
  if (outcome.error === NOTHING) return 'Already absent at that revision';
  return outcome.error;
}

// The report after a rollback. `updated` says whether the workspace copies were brought in line.
export function rollbackReport(
  revision: number,
  outcomes: readonly RollbackOutcome[],
  updated: boolean,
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
    const tail = updated ? 'Your workspace copies were updated to match.' : 'Pull Latest to update your workspace copies.';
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
    rows: outcomes.map((outcome) => ({ path: outcome.path, note: rollbackNote(outcome) })),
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


export async function performRollback(env: ActionEnv, paths: readonly string[], revision: number): Promise<void> {
  const { api } = env;
  if (!api || paths.length === 0) return;
  env.setBusy('action');
  try {
    const outcomes: RollbackOutcome[] = [];
    let locks: Record<string, unknown> | null = null;
    for (const path of paths) {
      // The page has no way to force: local work would be overwritten or deleted without a word.
      const { localFiles, serverFiles, manifest } = env.facts;
      if (hasRealLocalChanges(path, localFiles, serverFiles, manifest, { unhashedCounts: true })) {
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
    let updated = false;
    if (successes.length > 0) {
      if (!tree) {
        // Unchanged or superseded: the provider's tree serves when it already shows our revisions.
        await settle();
        const current = env.serverTree();
        const highest = Math.max(...successes.map((outcome) => outcome.revision ?? Infinity));
        if (current.depotTree && Number.isFinite(highest) && current.headRevision >= highest) tree = current.depotTree;
      }
      if (tree) {
        await syncWorkspace(env, tree, successes);
        updated = true;
      }
    }

    env.log(rollbackLine(revision, rollbackCounts(outcomes)));
    if (env.warningsEnabled) env.setDialog(rollbackReport(revision, outcomes, updated, () => env.setDialog(null)));
  } finally {
    env.setBusy(null);
  }
}

async function syncWorkspace(
  env: ActionEnv,
  tree: { children?: unknown[] },
  successes: readonly (RollbackOutcome & { ok: true })[],
): Promise<void> {
  const serverFiles = flattenServerFiles(tree);
  const deleted = successes.filter((outcome) => outcome.change === 'deleted').map((outcome) => outcome.path);
  const fetch = successes
    .filter((outcome) => outcome.change !== 'deleted' && serverFiles.has(outcome.path))
    .map((outcome) => outcome.path);

  if (deleted.length > 0) env.sync.answerDeletions(deleted);
  if (fetch.length > 0) {
    const result = await pullPaths(env, fetch, serverFiles);
    if (result.ok || result.errors.length > 0) {
      const failed = new Set(result.errors.map((error) => error.path));
      await env.sync.recordBaseHashes(
        fetch.filter((path) => !failed.has(path)),
        serverFiles,
      );
    }
  }
  if (deleted.length > 0 && env.workspacePath) {
    await deleteWorkspaceFiles({ folderPath: env.workspacePath, paths: deleted });
  }
  const rolled = new Set(successes.map((outcome) => outcome.path));
  await env.sync.updateChangelist((changelist) => {
    for (const path of rolled) {
      changelist.add.delete(path);
      changelist.del.delete(path);
    }
  });
  await env.reloads.reloadWorkspace();
  env.pulse([...fetch, ...deleted]);
}
