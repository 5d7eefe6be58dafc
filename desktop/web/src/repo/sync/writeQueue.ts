// One queue per client-state key: a task on a key starts only after the previous task on the same
// key has settled (success or failure); tasks on different keys run independently. Saves of one
// record therefore reach the native side in the order they were made, and a task that reads the
// record and writes it back sees every save queued before it.
import { saveClientState } from '../../shell/bridge';

const tails = new Map<string, Promise<unknown>>();

export function queueOnKey<T>(key: string, task: () => Promise<T> | T): Promise<T> {
  const previous = tails.get(key) ?? Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  tails.set(key, tail);
  void tail.then(() => {
    if (tails.get(key) === tail) tails.delete(key);
  });
  return run;
}

// Stores the text under the key once the key's earlier tasks have settled; true when stored.
export function queueClientStateSave(key: string, value: string): Promise<boolean> {
  return queueOnKey(key, () => saveClientState(key, value)).catch(() => false);
}

// Settles once every task queued so far on these keys has settled.
export async function pendingSaves(keys: readonly string[]): Promise<void> {
  await Promise.all(keys.map((key) => tails.get(key) ?? Promise.resolve()));
}

// Whether a task is queued or running on the key.
export function hasPending(key: string): boolean {
  return tails.has(key);
}
