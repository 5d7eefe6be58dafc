import { describe, expect, it } from 'vitest';
import { effectiveTop, scrollTopFor, treeWindow } from './windowMath';

describe('tree window', () => {
  it('draws the viewport plus 12 rows each side', () => {
    expect(treeWindow(0, 600, 1000)).toEqual({ start: 0, end: 40 });
    expect(treeWindow(2200, 440, 1000)).toEqual({ start: 88, end: 132 });
  });

  it('shows the last rows after the list shrinks below the scroll position', () => {
    // Scrolled to row 5,000, then folders collapse and 30 rows remain.
    expect(effectiveTop(110_000, 30, 440)).toBe(30 * 22 - 440);
    expect(treeWindow(110_000, 440, 30)).toEqual({ start: 0, end: 30 });
    expect(effectiveTop(110_000, 10, 440)).toBe(0);
    expect(treeWindow(110_000, 440, 0)).toEqual({ start: 0, end: 0 });
  });

  it('scroll fallback brings a row above or below the viewport into view, else leaves it', () => {
    expect(scrollTopFor(10, 440, 220)).toBe(220);
    expect(scrollTopFor(40, 440, 220)).toBe(40 * 22 - 220 + 22);
    expect(scrollTopFor(25, 440, 220)).toBeNull();
  });
});
