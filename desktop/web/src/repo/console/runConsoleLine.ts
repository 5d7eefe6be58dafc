// Running one typed console line as the page's signed-in user. The run counts as a structured
// action for the sync state: while it is in flight no local deletion is marked, and when it changed
// files the workspace is read again, once the tree and the locks have been reloaded, before the
// changelist and the manifest are reloaded, so the page never writes back records the executor has
// just replaced.
import { runConsoleCommand } from '../../shell/bridge';
import type { ConsoleCtx, ConsoleResult } from '../../shell/records';
import { applyChanged, buildConsoleCtx, type ContextInputs, type ReloadFunctions } from '../actions/runStructured';
import { syncSignal } from '../sync/syncSignal';
import { rereadWorkspaces } from '../sync/workspaceReaders';

export async function runConsoleLine(
  line: string,
  inputs: ContextInputs,
  reloads: ReloadFunctions,
): Promise<{ context: ConsoleCtx; result: ConsoleResult }> {
  const context = buildConsoleCtx(inputs);
  syncSignal.beginRun();
  let filesChanged = false;
  try {
    const result = await runConsoleCommand(line, context);
    const started = result.ok ? applyChanged(result.changed, reloads) : [];
    filesChanged = result.changed.includes('files');
    if (filesChanged) {
      // The listing is read after the new locks and tree have arrived, as for the toolbar's runs: a
      // listing read under the old lock table would have a file just checked out made read-only
      // again, and one just released left writable.
      await Promise.all(started);
      await rereadWorkspaces();
    }
    return { context, result };
  } finally {
    syncSignal.endRun({ reload: filesChanged });
  }
}
