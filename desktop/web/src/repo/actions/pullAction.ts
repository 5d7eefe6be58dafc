// Pull Latest for the selection, with the arriving files kept out of "Not added" and pulsing
// once they landed.
import type { CommandOutputDto } from '../../shell/records';
import { startingTransfer } from '../sync';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { failuresOf, infoDialog, pulledOf, transferFailureDialog } from './outcome';
import { runStructured } from './runStructured';
import { ancestorsOf, scopeTest } from './scope';

export const PULL_HELP =
  'Pull Latest downloads the newest file versions from the server into your workspace, scoped to your selection: select a folder to pull it and everything inside it, or select the root folder to pull the entire repository. Anything that changes on disk pulses in the file tree. Files you have checked out are never overwritten. Select something and pull again.';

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
