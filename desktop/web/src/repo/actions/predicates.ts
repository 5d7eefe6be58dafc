// Questions about one path of the workspace facts.
import type { LockInfo, Me, WorkspaceFacts } from './types';

export function isMyLock(lock: LockInfo | undefined, me: Me): boolean {
  return !!lock && lock.username.toLowerCase() === me.username.toLowerCase() && lock.deviceId === me.deviceId;
}

export function isMine(facts: WorkspaceFacts, path: string): boolean {
  return isMyLock(lockOf(facts, path), facts.me);
}

// Own-property lookup: a path such as "constructor" must not find the prototype's member.
export function lockOf(facts: Pick<WorkspaceFacts, 'locks'>, path: string): LockInfo | undefined {
  return Object.prototype.hasOwnProperty.call(facts.locks, path) ? facts.locks[path] : undefined;
}

// Changed here since it was last in sync with the server.
export function isEdited(facts: WorkspaceFacts, path: string): boolean {
  const local = facts.localFiles.get(path)?.hash;
  const server = facts.serverFiles.get(path)?.hash;
  if (!local || !server || local === server || facts.changelist.del.has(path)) return false;
  const base = facts.manifest.get(path);
  return !base || base !== local;
}

export function differs(facts: WorkspaceFacts, path: string): boolean {
  const local = facts.localFiles.get(path);
  const server = facts.serverFiles.get(path);
  return !!local && !!server && local.hash !== server.hash;
}

export function isLockedElsewhere(facts: WorkspaceFacts, path: string): boolean {
  const status = facts.statusOf.get(path);
  return status === 'lockedByOther' || status === 'lockedByMeElsewhere';
}
