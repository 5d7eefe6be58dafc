// Delete: never-added files and folders go from disk, the changelist and the manifest after a
// question; server files and folders are marked for delete by the executor.
import { deleteWorkspaceFiles } from '../../shell/bridge';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { runLine } from './lineActions';
import { isAtOrUnder } from './scope';

export async function deleteAction(env: ActionEnv): Promise<void> {
  const { sets } = env;
  if (
    sets.del.length === 0 &&
    sets.delLocalOnly.length === 0 &&
    sets.delFolders.length === 0 &&
    sets.delLocalOnlyFolders.length === 0
  ) {
    return;
  }
  if (!sets.delNeedsConfirm) return deleteNow(env);
  // A file may be selected itself and lie in a selected folder: it is counted once.
  const listed = new Set(sets.delLocalOnly);
  if (sets.delLocalOnlyFolders.length > 0) {
    for (const path of env.facts.localFiles.keys()) {
      if (sets.delLocalOnlyFolders.some((folder) => path.startsWith(`${folder}/`))) listed.add(path);
    }
  }
  const count = listed.size;
  const subject = count === 1 ? [...listed][0] : `${count} files`;
  const verb = count === 1 ? 'has' : 'have';
  env.setDialog({
    type: 'confirm',
    title: 'Are you sure?',
    text: `${subject} ${verb} not been added to the server, so deleting cannot be undone with a revert.`,
    onConfirm: () => {
      env.setDialog(null);
      void deleteNow(env);
    },
  });
}

async function deleteNow(env: ActionEnv): Promise<void> {
  const { sets, sync } = env;
  env.setBusy('action');
  try {
    const files = sets.delLocalOnly;
    const folders = sets.delLocalOnlyFolders;
    if (files.length > 0 || folders.length > 0) {
      if (env.workspacePath) await deleteWorkspaceFiles({ folderPath: env.workspacePath, paths: files, folders });
      const gone = new Set(files);
      const under = (path: string) => folders.some((folder) => isAtOrUnder(path, folder));
      await sync.updateChangelist((changelist) => {
        for (const path of [...changelist.add]) if (gone.has(path) || under(path)) changelist.add.delete(path);
      });
      await sync.updateManifest((current) => {
        const next = new Map(current);
        for (const path of current.keys()) if (gone.has(path) || under(path)) next.delete(path);
        return next.size === current.size ? null : next;
      });
      if (folders.length > 0) env.log({ type: 'out', text: `deleted local-only folder(s): ${folders.join(', ')}` });
      if (files.length > 0) env.log({ type: 'out', text: `deleted (never added): ${files.join(', ')}` });
    }
    if (sets.del.length > 0 || sets.delFolders.length > 0) {
      await runLine(env, buildCommandLine('delete', [...sets.del, ...sets.delFolders]), 'Cannot delete');
    } else {
      await env.reloads.reloadWorkspace();
    }
  } finally {
    env.setBusy(null);
  }
}
