// Running a command line through the executor on behalf of the page's signed-in user, and the
// reloads its answer asks for.
import { runCommandStructured } from '../../shell/bridge';
import type { ChangedSet, CommandOutputDto, ConsoleCtx, ProgressCallback } from '../../shell/records';

export interface ContextInputs {
  api: { baseUrl: string; token: string | null } | null;
  account: { username: string; deviceName: string } | null;
  deviceId: string;
  activeProjectId: string | null;
  projectName: string | null;
  workspacePath: string;
}

export function buildConsoleCtx({ api, account, deviceId, activeProjectId, projectName, workspacePath }: ContextInputs): ConsoleCtx {
  return {
    server: api?.baseUrl ?? '',
    token: api?.token ?? '',
    username: account?.username ?? '',
    deviceId,
    deviceName: account?.deviceName ?? '',
    projectId: activeProjectId ?? null,
    projectName: projectName ?? null,
    workspacePath: workspacePath ? workspacePath : null,
  };
}

export interface ReloadFunctions {
  refreshDepotTree?: () => unknown;
  refreshLocks?: () => unknown;
  refreshUsers?: () => unknown;
  refreshProjects?: () => unknown;
  reloadWorkspace?: () => Promise<unknown>;
}

const RELOADS: Partial<Record<ChangedSet, keyof ReloadFunctions>> = {
  files: 'refreshDepotTree',
  locks: 'refreshLocks',
  users: 'refreshUsers',
  projects: 'refreshProjects',
};

// Starts the reloads the changed data sets ask for; answers their promises, which callers may
// leave running.
export function applyChanged(changed: readonly string[], reloads: ReloadFunctions): Promise<unknown>[] {
  const started: Promise<unknown>[] = [];
  for (const name of changed) {
    const key = RELOADS[name as ChangedSet];
    const reload = key ? reloads[key] : undefined;
    if (reload) started.push(Promise.resolve(reload()).catch(() => undefined));
  }
  return started;
}

export async function runStructured(
  line: string,
  inputs: ContextInputs,
  reloads: ReloadFunctions,
  onProgress?: ProgressCallback,
): Promise<CommandOutputDto> {
  const result = await runCommandStructured(line, buildConsoleCtx(inputs), onProgress);
  if (result.ok) {
    const started = applyChanged(result.changed, reloads);
    if (result.changed.includes('files') && reloads.reloadWorkspace) {
      // The listing is read after the new locks and tree have arrived: a listing that showed a
      // just-checked-out file writable while the old lock table still ruled would have it made
      // read-only again, and nothing would undo that until the next listing.
      await Promise.all(started);
      await reloads.reloadWorkspace();
    }
  }
  return result;
}
