import { describe, expect, it } from 'vitest';
import { DESCRIPTION_LIMIT, cutText } from './historyText';

describe('description cut', () => {
  it('cuts at 120 code points, trims trailing white space and adds an ellipsis', () => {
    const cut = (text: string) => cutText(text, DESCRIPTION_LIMIT).text;
    expect(cut('a'.repeat(120))).toBe('a'.repeat(120));
    expect(cutText('a'.repeat(120), DESCRIPTION_LIMIT).cut).toBe(false);
    expect(cut('a'.repeat(130))).toBe(`${'a'.repeat(120)}…`);
    expect(cut(`${'a'.repeat(115)}     tail`)).toBe(`${'a'.repeat(115)}…`);
    // Emoji count once each and are never split into halves.
    expect(cut('😀'.repeat(121))).toBe(`${'😀'.repeat(120)}…`);
    expect(cut('😀'.repeat(120))).toBe('😀'.repeat(120));
  });
});
