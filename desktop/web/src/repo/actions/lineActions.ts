// The actions that run one command line through the executor: Checkout, Add New or Don't Add,
// Revert; and the run every line action shares.
import type { CommandOutputDto } from '../../shell/records';
import { differs, type FileListRequest } from '../sync';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { infoDialog } from './outcome';
import { runStructured } from './runStructured';

export const IGNORED_TAIL =
  ' on the ignore list (ignore.txt), so they can’t be added to the server. An ignore list is usually used to keep things like personal settings, caches, or temporary and generated files out of the shared repository.';

// Runs one line after the scope's pending saves (the executor reads the same records); a failure
// shows the action's title with the executor's text.
export async function runLine(env: ActionEnv, line: string, title: string): Promise<CommandOutputDto> {
  await env.sync.settleSaves();
  const result = await runStructured(line, env.context, env.reloads);
  if (!result.ok) {
    env.setDialog(infoDialog(title, result.human));
    env.log({ type: 'err', text: result.human });
    return result;
  }
  env.log({ type: 'out', text: result.human });
  env.sync.bumpReload();
  return result;
}

export async function busyLine(env: ActionEnv, line: string, title: string): Promise<void> {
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

// The red "Are you sure?" list of what an action would lose: "Go back" closes it, "I am sure"
// closes it and runs `go`.
export function lossDialog(
  env: ActionEnv,
  list: Pick<FileListRequest, 'text' | 'rows' | 'columnLabel'>,
  go: () => void,
): FileListRequest {
  return {
    type: 'filelist',
    variant: 'danger',
    icon: 'assets/circle_exclaim.svg',
    color: 'red',
    title: 'Are you sure?',
    ...list,
    actions: [
      { label: 'Go back', action: () => env.setDialog(null) },
      {
        label: 'I am sure',
        danger: true,
        action: () => {
          env.setDialog(null);
          go();
        },
      },
    ],
  };
}

export async function revertAction(env: ActionEnv): Promise<void> {
  const paths = env.sets.revert;
  if (paths.length === 0) return;
  const losing = paths.filter((path) => differs(path, env.facts.localFiles, env.facts.serverFiles));
  if (losing.length === 0) return busyLine(env, buildCommandLine('revert', paths), 'Cannot revert');
  const text = 'The following files have changes that would be lost:';
  env.setDialog(
    lossDialog(env, { text, rows: losing.map((path) => ({ path })) }, () => {
      void busyLine(env, buildCommandLine('revert', paths, { force: true }), 'Cannot revert');
    }),
  );
}
