// Row virtualisation of the file tree: which rows to draw and where to scroll.
import { visibleWindow } from './model';

export const ROW_HEIGHT = 22;
export const OVERSCAN = 12;
export const INITIAL_VIEWPORT = 600;
export const INDENT = 16;

// The scroll top the window is computed from: a list that shrank below the scroll position shows
// its last rows instead of an empty area.
export function effectiveTop(scrollTop: number, rowCount: number, viewportHeight: number): number {
  return Math.min(scrollTop, Math.max(0, rowCount * ROW_HEIGHT - viewportHeight));
}

export function treeWindow(scrollTop: number, viewportHeight: number, rowCount: number) {
  const top = effectiveTop(scrollTop, rowCount, viewportHeight);
  return visibleWindow(top, viewportHeight, rowCount, ROW_HEIGHT, OVERSCAN);
}

// The scroll top that brings row `index` into view, or null when it already is.
export function scrollTopFor(index: number, scrollTop: number, viewportHeight: number): number | null {
  const rowTop = index * ROW_HEIGHT;
  if (rowTop < scrollTop) return rowTop;
  if (rowTop + ROW_HEIGHT > scrollTop + viewportHeight) return rowTop - viewportHeight + ROW_HEIGHT;
  return null;
}
