// The toolbar actions that run command lines through the executor, and Delete's local part.
import { deleteWorkspaceFiles } from '../../shell/bridge';
import type { CommandOutputDto, TransferProgress } from '../../shell/records';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { conflictsOf, failuresOf, infoDialog, pulledOf, submitOutcome, transferFailureDialog } from './outcome';
import { differs, startingTransfer } from '../sync';
import { ancestorsOf, isAtOrUnder, scopeTest } from './scope';
import type { SubmitAnswer, SubmitItem } from './types';
import { runStructured } from './runStructured';
import { settle } from './settle';

export const IGNORED_TAIL =
  ' on the ignore list (ignore.txt), so they can’t be added to the server. An ignore list is usually used to keep things like personal settings, caches, or temporary and generated files out of the shared repository.';
export const PULL_HELP =
  'Pull Latest downloads the newest file versions from the server into your workspace, scoped to your selection: select a folder to pull it and everything inside it, or select the root folder to pull the entire repository. Anything that changes on disk pulses in the file tree. Files you have checked out are never overwritten. Select something and pull again.';

// Runs one line after the scope's pending saves (the executor reads the same records); a failure
// shows the action's title with the executor's text.
async function runLine(env: ActionEnv, line: string, title: string, onProgress?: (event: TransferProgress) => void): Promise<CommandOutputDto> {
  await env.sync.settleSaves();
  const result = await runStructured(line, env.context, env.reloads, onProgress);
  if (!result.ok) {
    if (title) {
      env.setDialog(infoDialog(title, result.human));
      env.log({ type: 'err', text: result.human });
    }
    return result;
  }
  env.log({ type: 'out', text: result.human });
  env.sync.bumpReload();
  return result;
}

async function busyLine(env: ActionEnv, line: string, title: string): Promise<void> {
  env.setBusy('action');
  try {
    await runLine(env, line, title);
  } finally {
    env.setBusy(null);
  }
}

export async function checkoutAction(env: ActionEnv): Promise<void> {
  if (!env.api || env.sets.checkout.length === 0) return;
  await busyLine(env, buildCommandLine('checkout', env.sets.checkout), 'Cannot check out');
}

export async function addAction(env: ActionEnv, mode: 'add' | 'unadd'): Promise<void> {
  const { sets } = env;
  if (mode === 'unadd') {
    if (sets.unadd.length > 0) await busyLine(env, buildCommandLine('revert', sets.unadd), 'Cannot remove from add');
    return;
  }
  if (sets.add.length === 0) {
    if (sets.ignoredSelected.length > 0) {
      const subject = sets.ignoredSelected.length === 1 ? 'This file is' : 'These files are';
      env.setDialog(infoDialog('On the ignore list', subject + IGNORED_TAIL, 'grey'));
    }
    return;
  }
  await busyLine(env, buildCommandLine('add', sets.add), 'Cannot add');
}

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

export async function revertAction(env: ActionEnv): Promise<void> {
  const paths = env.sets.revert;
  if (paths.length === 0) return;
  const losing = paths.filter((path) => differs(path, env.facts.localFiles, env.facts.serverFiles));
  if (losing.length === 0) return busyLine(env, buildCommandLine('revert', paths), 'Cannot revert');
  env.setDialog({
    type: 'filelist',
    variant: 'danger',
    icon: 'assets/circle_exclaim.svg',
    color: 'red',
    title: 'Are you sure?',
    text: 'The following files have changes that would be lost:',
    rows: losing.map((path) => ({ path })),
    actions: [
      { label: 'Go back', action: () => env.setDialog(null) },
      {
        label: 'I am sure',
        danger: true,
        action: () => {
          env.setDialog(null);
          void busyLine(env, buildCommandLine('revert', paths, { force: true }), 'Cannot revert');
        },
      },
    ],
  });
}

export async function submitAction(
  env: ActionEnv,
  items: readonly SubmitItem[],
  folders: readonly string[],
  description: string,
): Promise<SubmitAnswer> {
  if (!env.api || !env.workspacePath || (items.length === 0 && folders.length === 0)) return { ok: false };
  if (!env.sync.changelistReady || !env.sync.manifestReady) {
    env.setDialog(
      infoDialog('Still syncing', 'Your workspace sync state is still loading. Try submitting again in a moment.'),
    );
    return { ok: false, blocked: true };
  }
  env.setBusy('action');
  try {
    const uploads = items.filter((item) => item.change !== 'deleted').map((item) => item.path);
    env.transfer.update({ transfer: uploads.length > 0 ? startingTransfer('upload') : null });
    const line = buildCommandLine('submit', [...items.map((item) => item.path), ...folders], { message: description });
    let result: CommandOutputDto;
    try {
      await env.sync.settleSaves();
      result = await runStructured(line, env.context, env.reloads, (event) => env.transfer.progress(event));
    } finally {
      env.transfer.update({ transfer: null });
      env.transfer.flush();
    }
    // A lock that landed during the run names its holder: the lock table is read again first.
    let locks = env.facts.locks;
    if (result.ok && (conflictsOf(result.data) ?? []).length > 0) {
      await env.reloads.refreshLocks();
      await settle();
      locks = env.serverTree().locks;
    }
    const outcome = submitOutcome(result, {
      locks,
      displayName: env.displayName,
      close: () => env.setDialog(null),
    });
    if (outcome) env.setDialog(outcome);
    if (!result.ok) {
      env.log({ type: 'err', text: result.human });
      return { ok: false, blocked: true };
    }
    env.log({ type: 'out', text: result.human });
    env.sync.addRecentlySubmitted(uploads);
    env.sync.bumpReload();
    return { ok: true, conflicts: conflictsOf(result.data) ?? [] };
  } finally {
    env.setBusy(null);
  }
}

export async function pullAction(env: ActionEnv): Promise<void> {
  const { scope } = env;
  if (!scope.hasRoot && scope.files.length === 0 && scope.folders.length === 0) {
    env.setDialog(infoDialog('How pulling works', PULL_HELP, 'grey', 'assets/pull.svg'));
    return;
  }
  if (!env.api) return;
  if (!env.workspacePath) {
    env.setDialog(
      infoDialog('No workspace folder', 'Set a workspace folder for this server first — pulled files need somewhere to live.'),
    );
    return;
  }
  env.setBusy('action');
  try {
    const test = scopeTest(scope);
    const pulling = new Set<string>();
    for (const path of env.facts.serverFiles.keys()) {
      if (!env.facts.localFiles.has(path) && test(path)) pulling.add(path);
    }
    env.transfer.update({ transfer: startingTransfer('pull'), pullingPaths: pulling });
    const line = scope.hasRoot ? 'pull' : buildCommandLine('pull', [...scope.files, ...scope.folders]);
    let result: CommandOutputDto;
    try {
      await env.sync.settleSaves();
      result = await runStructured(line, env.context, env.reloads, (event) => env.transfer.progress(event));
    } finally {
      env.transfer.update({ transfer: null, pullingPaths: null });
      env.transfer.flush();
    }
    if (!result.ok) {
      const failures = failuresOf(result.data) ?? [];
      env.log({ type: 'err', text: result.human });
      if (failures.length > 0) {
        env.setDialog(transferFailureDialog('Pull incomplete', failures, () => env.setDialog(null)));
        env.sync.bumpReload();
        await env.reloads.reloadWorkspace();
      } else {
        env.setDialog(infoDialog('Pull failed', result.human));
      }
      return;
    }
    const pulsing = new Set<string>();
    for (const path of pulledOf(result.data)) {
      pulsing.add(path);
      for (const folder of ancestorsOf(path)) pulsing.add(folder);
    }
    env.pulse([...pulsing]);
    env.log({ type: 'out', text: result.human });
    env.sync.bumpReload();
  } finally {
    env.setBusy(null);
  }
}
