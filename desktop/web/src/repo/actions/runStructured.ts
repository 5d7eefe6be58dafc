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

export function applyChanged(changed: readonly string[], reloads: ReloadFunctions): void {
  for (const name of changed) {
    const key = RELOADS[name as ChangedSet];
    const reload = key ? reloads[key] : undefined;
    if (reload) void reload();
  }
}

export async function runStructured(
  line: string,
  inputs: ContextInputs,
  reloads: ReloadFunctions,
  onProgress?: ProgressCallback,
): Promise<CommandOutputDto> {
  const result = await runCommandStructured(line, buildConsoleCtx(inputs), onProgress);
  if (result.ok) {
    applyChanged(result.changed, reloads);
    if (result.changed.includes('files') && reloads.reloadWorkspace) await reloads.reloadWorkspace();
  }
  return result;
}
