// Delete: never-added files and folders go from disk, the changelist and the manifest after a
// question; server files and folders are marked for delete by the executor. Server files holding
// local edits are asked about too, and only then is the executor told to drop them (-f).
import { deleteWorkspaceFiles } from '../../shell/bridge';
import { hasRealLocalChanges } from '../sync';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { lossDialog, runLine } from './lineActions';
import { isAtOrUnder } from './scope';

export async function deleteAction(env: ActionEnv): Promise<void> {
  const { sets, facts } = env;
  if (
    sets.del.length === 0 &&
    sets.delLocalOnly.length === 0 &&
    sets.delFolders.length === 0 &&
    sets.delLocalOnlyFolders.length === 0
  ) {
    return;
  }
  // The executor's own test: a file it could not hash may hold anything.
  const edited = sets.del.filter((path) =>
    hasRealLocalChanges(path, facts.localFiles, facts.serverFiles, facts.manifest, { unhashedCounts: true }),
  );
  if (!sets.delNeedsConfirm && edited.length === 0) return deleteNow(env, false);
  const listed = sets.delNeedsConfirm ? neverAdded(env) : [];
  if (edited.length === 0) {
    const count = listed.length;
    const subject = count === 1 ? listed[0] : `${count} files`;
    const verb = count === 1 ? 'has' : 'have';
    env.setDialog({
      type: 'confirm',
      title: 'Are you sure?',
      text: `${subject} ${verb} not been added to the server, so deleting cannot be undone with a revert.`,
      onConfirm: () => {
        env.setDialog(null);
        void deleteNow(env, false);
      },
    });
    return;
  }
  const text =
    'These files have not been added to the server or have local changes, so deleting cannot be undone with a revert:';
  const rows = [
    ...listed.map((path) => ({ path, note: 'Not added to the server' })),
    ...edited.map((path) => ({ path, note: 'Local changes' })),
  ];
  env.setDialog(lossDialog(env, { text, rows, columnLabel: 'Reason' }, () => void deleteNow(env, true)));
}

// The never-added files the delete removes from disk: those selected and every local file in a
// local-only folder, each once.
function neverAdded(env: ActionEnv): string[] {
  const { sets } = env;
  const listed = new Set(sets.delLocalOnly);
  if (sets.delLocalOnlyFolders.length > 0) {
    for (const path of env.facts.localFiles.keys()) {
      if (sets.delLocalOnlyFolders.some((folder) => path.startsWith(`${folder}/`))) listed.add(path);
    }
  }
  return [...listed];
}

// `force`: the user confirmed losing the local edits of server files (the executor refuses them
// otherwise).
async function deleteNow(env: ActionEnv, force: boolean): Promise<void> {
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
      await runLine(env, buildCommandLine('delete', [...sets.del, ...sets.delFolders], { force }), 'Cannot delete');
    } else {
      await env.reloads.reloadWorkspace();
    }
  } finally {
    env.setBusy(null);
  }
}
