import { describe, expect, it } from 'vitest';
import { cutText } from './text';

describe('cutText', () => {
  it('cuts at 120 code points, trims trailing white space and adds an ellipsis', () => {
    expect(cutText('a'.repeat(120))).toBe('a'.repeat(120));
    expect(cutText('a'.repeat(130))).toBe(`${'a'.repeat(120)}…`);
    expect(cutText(`${'a'.repeat(115)}     tail`)).toBe(`${'a'.repeat(115)}…`);
    // Emoji count once each, never split into halves.
    const emoji = '😀'.repeat(121);
    expect(cutText(emoji)).toBe(`${'😀'.repeat(120)}…`);
    expect(cutText('😀'.repeat(120))).toBe('😀'.repeat(120));
  });
});
