// Cutting long user text for a table cell.

// The first `limit` code points, trailing white space removed and "…" added, or the text itself
// when it is not longer than that.
export function cutText(text: string, limit = 120): string {
  const points = Array.from(text);
  if (points.length <= limit) return text;
  return `${points.slice(0, limit).join('').trimEnd()}…`;
}
