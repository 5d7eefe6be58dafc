import { describe, expect, it } from 'vitest';
import { orderMembers, presenceOf, statusToSave } from './presence';

const NOW = Date.parse('2026-06-18T12:00:00Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

describe('presence', () => {
  it.each([
    ['1 minute', ago(1), 'Just now', 'online'],
    ['14 minutes', ago(14.9), 'Just now', 'online'],
    ['15 minutes', ago(15), 'Last seen 15 minutes ago', 'online'],
    ['59 minutes', ago(59), 'Last seen 59 minutes ago', 'online'],
    ['60 minutes', ago(60), 'Last seen 1 hour ago', 'away'],
    ['61 minutes', ago(61), 'Last seen 1 hour ago', 'away'],
    ['72 hours', ago(72 * 60), 'Last seen 72 hours ago', 'away'],
    ['72 hours and a second', new Date(NOW - 72 * 3_600_000 - 1000).toISOString(), 'Offline', 'offline'],
    ['73 hours', ago(73 * 60), 'Offline', 'offline'],
    ['the future', new Date(NOW + 5 * 60_000).toISOString(), 'Just now', 'online'],
    ['an unreadable time', 'yesterday-ish', 'Just now', 'online'],
    ['never', undefined, 'Offline', 'offline'],
  ])('%s', (_name, seen, text, kind) => {
    expect(presenceOf(seen, NOW)).toEqual({ text, kind });
  });
});

describe('member order', () => {
  it('puts oneself first, then the most recently seen, never-seen last, ties by name', () => {
    const users = [
      { username: '@zed', displayName: 'Zed', lastSeenAt: ago(5) },
      { username: '@old', displayName: 'Old' },
      { username: '@Me', displayName: 'Me', lastSeenAt: ago(500) },
      { username: '@bea', displayName: 'Bea', lastSeenAt: ago(5) },
      { username: '@gone', displayName: 'Gone', removed: true, lastSeenAt: ago(1) },
      { username: '@new', displayName: 'New', lastSeenAt: ago(1) },
    ];
    expect(orderMembers(users, '@me').map((u) => u.username)).toEqual(['@Me', '@new', '@bea', '@zed', '@old']);
  });
});

describe('status edits', () => {
  it.each([
    ['same text', 'busy', 'busy', null],
    ['same after trimming', '  busy ', 'busy', null],
    ['cleared to blanks', '   ', 'busy', ''],
    ['blank over no status', ' ', undefined, null],
    ['new text', 'art pass', 'busy', 'art pass'],
  ])('%s', (_name, typed, current, saved) => {
    expect(statusToSave(typed, current)).toBe(saved);
  });
});
