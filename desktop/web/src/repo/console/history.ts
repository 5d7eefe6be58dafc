// Moving through the typed-command history with the arrow keys. The cursor is an index into the
// history, or null when no entry is selected; each step answers the new cursor and the input text,
// or null when the key does nothing.

export interface HistoryStep {
  cursor: number | null;
  text: string;
}

export function historyUp(history: readonly string[], cursor: number | null): HistoryStep | null {
  if (history.length === 0) return null;
  const next = cursor === null ? history.length - 1 : Math.max(0, cursor - 1);
  return { cursor: next, text: history[next] ?? '' };
}

export function historyDown(history: readonly string[], cursor: number | null): HistoryStep | null {
  if (cursor === null) return null;
  const next = cursor + 1;
  if (next >= history.length) return { cursor: null, text: '' };
  return { cursor: next, text: history[next] ?? '' };
}
