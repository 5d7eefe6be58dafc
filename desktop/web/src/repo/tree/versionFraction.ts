// "(your/server)" beside a file name: how many content versions deep the synced copy and the
// server's head copy are in the file's version graph.
export interface FileHistoryEntry {
  revision: number;
  hash: string | null;
  change: string;
  author?: string;
  date?: string;
  description?: string;
}

const DELETED = ' deleted';

// Depth of each distinct content: a new content hangs below the content seen just before it, so
// going back to an earlier content (a rollback) branches from there.
function contentDepths(entries: readonly FileHistoryEntry[]): Map<string, number> {
  const depth = new Map<string, number>();
  let previous: number | null = null;
  for (const entry of entries) {
    const key = entry.change === 'deleted' ? DELETED : String(entry.hash);
    let d = depth.get(key);
    if (d === undefined) {
      d = previous === null ? 0 : previous + 1;
      depth.set(key, d);
    }
    previous = d;
  }
  return depth;
}

export function versionFraction(
  history: readonly FileHistoryEntry[] | null | undefined,
  serverHeadHash: string | null | undefined,
  syncedHash: string | null | undefined,
): { your: number; server: number } | null {
  if (!history || history.length === 0) return null;
  const depth = contentDepths(history);
  const server = depth.get(serverHeadHash == null ? DELETED : serverHeadHash);
  const your = syncedHash == null ? undefined : depth.get(syncedHash);
  if (server === undefined || your === undefined) return null;
  return { your: your + 1, server: server + 1 };
}
