// Running one typed console line as the page's signed-in user. The run counts as a structured
// action for the sync state: while it is in flight no local deletion is marked, and when it changed
// files the workspace is read again before the changelist and the manifest are reloaded, so the
// page never writes back records the executor has just replaced.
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
    if (result.ok) applyChanged(result.changed, reloads);
    filesChanged = result.changed.includes('files');
    if (filesChanged) await rereadWorkspaces();
    return { context, result };
  } finally {
    syncSignal.endRun({ reload: filesChanged });
  }
}
