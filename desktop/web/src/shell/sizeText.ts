// Sizes as people read them: "1.5 KB" from a byte count, and a byte count back from such a text.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '--';
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${shown} ${UNITS[unit]}`;
}

const SIZE_TEXT = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*(b|kb|mb|gb|tb)?\s*$/i;

// The byte count of a size text, for sorting; anything unreadable counts as 0.
export function parseSize(text: string | null | undefined): number {
  if (!text || text === '--') return 0;
  const match = SIZE_TEXT.exec(text);
  if (!match) return 0;
  const rank = match[2] ? UNITS.indexOf(match[2].toUpperCase() as (typeof UNITS)[number]) : 0;
  return Number(match[1]) * 1024 ** rank;
}
