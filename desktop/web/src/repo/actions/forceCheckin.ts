// Releasing locks without submitting: one's own through release, other users' (administrators
// only) through unlock.
import type { ActionEnv } from './env';
import { infoDialog } from './outcome';
import { isMine } from '../sync';
import type { Locks, Me } from './types';

export function splitLocks(paths: readonly string[], locks: Locks, me: Me) {
  const own: string[] = [];
  const others: string[] = [];
  for (const path of paths) (isMine(path, locks, me) ? own : others).push(path);
  return { own, others };
}

export function forceCheckinText(own: number, others: number): string {
  const parts: string[] = [];
  if (own > 0) parts.push(`${own} checked out by you`);
  if (others > 0) parts.push(`${others} held by other users (requires admin)`);
  return `This releases the lock on ${own + others} file(s) without submitting (${parts.join(', ')}). Unsubmitted changes stay on the holder's machine, and anyone can check the files out afterward.`;
}

export function partlyFailedText(own: number, others: number, error: string): string {
  return `Your ${own} lock(s) were released, but the ${others} held by other users were not: ${error}`;
}

export function forceCheckinAction(env: ActionEnv): void {
  const paths = env.sets.forceCheckin;
  if (paths.length === 0) return;
  const { own, others } = splitLocks(paths, env.facts.locks, env.facts.me);
  env.setDialog({
    type: 'confirm',
    title: 'Force check-in?',
    text: forceCheckinText(own.length, others.length),
    onConfirm: () => {
      env.setDialog(null);
      void releaseLocks(env, own, others);
    },
  });
}

export async function releaseLocks(env: ActionEnv, own: readonly string[], others: readonly string[]): Promise<void> {
  const { api } = env;
  if (!api) return;
  env.setBusy('action');
  const fail = (title: string, text: string, error: string) => {
    env.log({ type: 'err', text: `force check-in failed: ${error}` });
    env.setDialog(infoDialog(title, text));
  };
  try {
    if (own.length > 0) {
      const answer = await api.releaseFiles([...own]);
      if (!answer.ok) {
        const error = answer.error || 'Could not release your locks.';
        return fail('Force check-in failed', error, error);
      }
      env.log({ type: 'out', text: `force check-in: released ${own.length} of your lock(s)` });
    }
    if (others.length > 0) {
      const answer = await api.forceUnlockFiles([...others]);
      if (!answer.ok) {
        const error = answer.error || 'Could not break the lock.';
        if (own.length > 0) return fail('Force check-in partly failed', partlyFailedText(own.length, others.length, error), error);
        return fail('Force check-in failed', error, error);
      }
      env.log({ type: 'out', text: `force check-in: released ${others.length} lock(s) held by other users` });
    }
  } finally {
    await env.reloads.refreshLocks();
    env.setBusy(null);
  }
}
