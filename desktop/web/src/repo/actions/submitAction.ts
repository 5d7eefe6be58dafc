// Submit: the chosen changes go to the executor with the description; the outcome dialog says
// what the server did not take, and a refusal of the whole submit goes back to the Submit dialog.
import type { CommandOutputDto } from '../../shell/records';
import { startingTransfer } from '../sync';
import { buildCommandLine } from './commandLine';
import type { ActionEnv } from './env';
import { conflictsOf, infoDialog, submitOutcome } from './outcome';
import { runStructured } from './runStructured';
import { settle } from './settle';
import type { SubmitAnswer, SubmitItem } from './types';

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
    // Counted before the first file is done, so the progress line shows the whole job at once.
    let bytesTotal = 0;
    for (const path of uploads) bytesTotal += env.facts.localFiles.get(path)?.sizeBytes ?? 0;
    env.transfer.update({
      transfer: uploads.length > 0 ? startingTransfer('upload', { total: uploads.length, bytesTotal }) : null,
    });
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
      return outcome ? { ok: false, blocked: true } : { ok: false, error: result.human || 'Submit failed.' };
    }
    env.log({ type: 'out', text: result.human });
    env.sync.addRecentlySubmitted(uploads);
    env.sync.bumpReload();
    return { ok: true, conflicts: conflictsOf(result.data) ?? [] };
  } finally {
    env.setBusy(null);
  }
}
