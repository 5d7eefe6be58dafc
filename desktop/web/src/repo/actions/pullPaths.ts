// Downloads chosen server files straight into the workspace, outside the executor.
import { pullWorkspaceFiles } from '../../shell/bridge';
import { getPin } from '../../shell/pins';
import type { PullResult } from '../../shell/records';
import type { ActionEnv } from './env';
import { startingTransfer } from '../sync';
import type { ServerFile } from './types';

export async function pullPaths(
  env: Pick<ActionEnv, 'api' | 'workspacePath' | 'transfer' | 'allowUncheckedEdits'>,
  paths: readonly string[],
  serverFiles: ReadonlyMap<string, ServerFile>,
): Promise<PullResult> {
  const { api, workspacePath } = env;
  if (!workspacePath || !api) return { ok: true, changed: [], created: [], dirsCreated: [], errors: [] };
  env.transfer.update({ pullingPaths: paths, transfer: paths.length > 0 ? startingTransfer('pull') : null });
  try {
    const files = paths.map((path) => {
      const file = serverFiles.get(path);
      return { path, url: api.fileContentUrl(path), hash: file?.hash ?? null, sizeBytes: file?.sizeBytes ?? 0 };
    });
    const payload = {
      folderPath: workspacePath,
      files,
      headers: api.authHeaders(),
      writable: env.allowUncheckedEdits,
      archiveUrl: `${api.baseUrl}/api/files/archive`,
    };
    const result = await pullWorkspaceFiles(payload, (event) => env.transfer.update({ transfer: event }), getPin(api.baseUrl));
    return { ...result, errors: Array.isArray(result.errors) ? result.errors : [] };
  } finally {
    env.transfer.update({ transfer: null, pullingPaths: null });
    env.transfer.flush();
  }
}
