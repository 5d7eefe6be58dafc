// Records of the project's history as the server answers them, read defensively: a field of the
// wrong kind becomes its empty value, so a view never meets an undefined.

export interface RevisionChange {
  path: string;
  change: string;
}

export interface RevisionEntry {
  revision: number;
  date: string;
  author: string;
  description: string;
  changes: RevisionChange[];
}

export interface FileHistoryEntry {
  revision: number;
  hash: string | null;
  change: string;
  author: string;
  date: string;
  description: string;
}

export type PageResult = { ok: true; revisions: RevisionEntry[]; nextBefore: number | null } | { ok: false; error: string };

export interface PageRequest {
  limit: number;
  before: number | null;
  paths: string[];
  query: string;
}

// What the server data provider's fetchers answer, before reading.
export type RawResult = { ok: boolean; error?: string; [key: string]: unknown };
export type PageFetcher = (request: PageRequest) => Promise<RawResult>;
export type HistoriesFetcher = (paths: string[]) => Promise<RawResult>;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function integer(value: unknown): number | null {
  if (typeof value === 'number' && Number.isInteger(value)) return value;
  if (typeof value === 'string' && /^\d+$/.test(value)) return Number(value);
  return null;
}

export function readRevision(raw: unknown): RevisionEntry | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const revision = integer(r.revision);
  if (revision === null) return null;
  const changes = Array.isArray(r.changes)
    ? r.changes.flatMap((c: unknown) => {
        if (typeof c !== 'object' || c === null) return [];
        const path = text((c as Record<string, unknown>).path);
        return path ? [{ path, change: text((c as Record<string, unknown>).change) }] : [];
      })
    : [];
  return { revision, date: text(r.date), author: text(r.author), description: text(r.description), changes };
}

export function readPage(raw: RawResult, fallbackError: string): PageResult {
  if (!raw.ok) return { ok: false, error: typeof raw.error === 'string' && raw.error ? raw.error : fallbackError };
  const list = Array.isArray(raw.revisions) ? raw.revisions : [];
  const revisions = list.map(readRevision).filter((r): r is RevisionEntry => r !== null);
  return { ok: true, revisions, nextBefore: integer(raw.nextBefore) };
}

export function readFileHistory(raw: unknown): FileHistoryEntry[] {
  if (!Array.isArray(raw)) return [];
  const entries = raw.flatMap((e: unknown) => {
    if (typeof e !== 'object' || e === null) return [];
    const r = e as Record<string, unknown>;
    const revision = integer(r.revision);
    if (revision === null) return [];
    return [
      {
        revision,
        hash: typeof r.hash === 'string' ? r.hash : null,
        change: text(r.change),
        author: text(r.author),
        date: text(r.date),
        description: text(r.description),
      },
    ];
  });
  return entries.sort((a, b) => a.revision - b.revision);
}

export function changeLabel(change: string): string {
  if (change === 'added') return 'Added';
  if (change === 'deleted') return 'Deleted';
  return 'Edited';
}
