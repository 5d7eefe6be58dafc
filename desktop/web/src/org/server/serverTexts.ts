// Texts and orderings of the server management views: the save note, backup facts and the
// invite code box. No React here.

export type Dict = Record<string, unknown>;

const DEFERRED_NAMES: Record<string, string> = {
  port: 'the client port',
  web_port: 'the reserved second port',
  bind_address: 'the bind address',
  disable_tls: 'the TLS setting',
};

// "a", "a and b", "a, b and c".
export function joinWithAnd(items: string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

export function saveNote(deferred: unknown): string {
  const keys = Array.isArray(deferred) ? deferred.filter((k): k is string => typeof k === 'string') : [];
  if (keys.length === 0) return 'Saved.';
  const names = keys.map((key) => (Object.hasOwn(DEFERRED_NAMES, key) ? DEFERRED_NAMES[key]! : key));
  return `Saved. Changes to ${joinWithAnd(names)} take effect the next time the server starts.`;
}

// At most 6 characters of A–Z and 0–9, whatever was typed.
export function normalizeInviteCode(text: string): string {
  return text.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 6);
}

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function memberButtonText(count: number): string {
  return `${plural(count, 'member')} ▾`;
}

// Backups report their own size: whole numbers from 10 up, one decimal below (not the file
// size format of the repository views).
export function formatBackupSize(bytes: number): string {
  if (!(bytes >= 1024)) return `${Number.isFinite(bytes) ? bytes : 0} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

// The UTC calendar date of a time text, or "—".
export function backupDate(text: unknown): string {
  if (typeof text !== 'string' || text === '') return '—';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '—';
  return date.toISOString().slice(0, 10);
}

export interface Integrity {
  ok?: unknown;
  checkedAt?: unknown;
  damaged?: unknown;
}

export type IntegrityLine = { text: string; tone: 'muted' | 'good' | 'bad' };

export function integrityLine(integrity: Integrity | null | undefined): IntegrityLine {
  if (!integrity || typeof integrity !== 'object') return { text: 'Integrity not checked', tone: 'muted' };
  if (integrity.ok === true) return { text: `Integrity verified ${backupDate(integrity.checkedAt)}`, tone: 'good' };
  const damaged = Array.isArray(integrity.damaged) ? integrity.damaged.length : 0;
  const suffix = damaged > 0 ? ` (${plural(damaged, 'file')})` : '';
  return { text: `This backup is corrupted or incomplete${suffix}`, tone: 'bad' };
}

export interface Backup {
  name: string;
  backupName?: string;
  projectName?: string;
  members?: string[];
  sizeBytes?: number;
  revisionCount?: number;
  createdAt?: string;
  createdBy?: string;
  integrity?: Integrity;
  problem?: string;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

// A backup record of the server's answer, its fields checked by kind.
export function readBackup(raw: unknown): Backup | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Dict;
  if (typeof r.name !== 'string') return null;
  return {
    name: r.name,
    backupName: text(r.backupName),
    projectName: text(r.projectName),
    members: Array.isArray(r.members) ? r.members.filter((m): m is string => typeof m === 'string') : [],
    sizeBytes: typeof r.sizeBytes === 'number' ? r.sizeBytes : undefined,
    revisionCount: typeof r.revisionCount === 'number' ? r.revisionCount : undefined,
    createdAt: text(r.createdAt),
    createdBy: text(r.createdBy),
    integrity: r.integrity && typeof r.integrity === 'object' ? (r.integrity as Integrity) : undefined,
    problem: text(r.problem),
  };
}

// Dated backups first, newest first; then the undated; equal dates by file name.
export function sortBackups(backups: Backup[]): Backup[] {
  return [...backups].sort((a, b) => {
    if (a.createdAt && !b.createdAt) return -1;
    if (!a.createdAt && b.createdAt) return 1;
    if (a.createdAt && b.createdAt && a.createdAt !== b.createdAt) return b.createdAt.localeCompare(a.createdAt);
    return a.name.localeCompare(b.name);
  });
}

export function backupTitle(backup: Backup): string {
  return backup.backupName ?? backup.projectName ?? backup.name;
}

export function backupFacts(backup: Backup): string {
  const facts: string[] = [];
  if (backup.backupName && backup.projectName && backup.backupName !== backup.projectName) {
    facts.push(`from ${backup.projectName}`);
  }
  if (typeof backup.sizeBytes === 'number') facts.push(formatBackupSize(backup.sizeBytes));
  if (typeof backup.revisionCount === 'number') facts.push(plural(backup.revisionCount, 'revision'));
  if (backup.createdAt) facts.push(backupDate(backup.createdAt));
  if (backup.createdBy) facts.push(backup.createdBy);
  return facts.join(' · ');
}

export function generateLines(answer: Dict): string[] {
  const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const total = count(answer.membersTotal);
  const lines = [
    `Created project “${typeof answer.projectName === 'string' ? answer.projectName : ''}”.`,
    `${count(answer.membersMatched)} of ${total} member${total === 1 ? '' : 's'} added.`,
  ];
  const missing = Array.isArray(answer.membersMissing)
    ? answer.membersMissing.filter((m): m is string => typeof m === 'string')
    : [];
  if (missing.length > 0) lines.push(`Not on this server: ${missing.join(', ')}.`);
  if (answer.locksCleared === true) lines.push('No files are checked out.');
  return lines;
}

// User names compared without the leading "@" and without regard to letter case.
export function sameUser(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const key = (s: string) => s.replace(/^@/, '').toLowerCase();
  return key(a) === key(b);
}

export function failure(result: { ok: boolean; error?: unknown }, fallback: string): string {
  return !result.ok && typeof result.error === 'string' && result.error ? result.error : fallback;
}
