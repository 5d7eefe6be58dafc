import { expect, test } from 'vitest';
import { deviceNames, joinedText, readUser, revisionText, sortUsers } from './userTexts';

test('active users by role then name, removed users last whatever their role', () => {
  const users = [
    { username: '@gone', displayName: 'Gone', role: 'admin', removed: true },
    { username: '@zed', displayName: 'zed', role: 'member' },
    { username: '@amy', displayName: 'Amy', role: 'member' },
    { username: '@x', displayName: 'Odd', role: 'wizard' },
    { username: '@lead', displayName: 'Lead', role: 'admin' },
    { username: '@owner', displayName: 'Owner', role: 'owner' },
  ].map((u) => readUser(u)!);
  expect(sortUsers(users).map((u) => u.username)).toEqual(['@owner', '@lead', '@amy', '@x', '@zed', '@gone']);
});

test('user facts', () => {
  expect(deviceNames({ devices: [{ name: 'desk' }, { name: 'old-laptop' }] })).toBe('desk, old-laptop');
  expect(deviceNames({ devices: [] })).toBe('No devices');
  expect(revisionText(1)).toBe('1 revision submitted');
  expect(revisionText(0)).toBe('0 revisions submitted');
  expect(revisionText(undefined)).toBe('—');
  expect(joinedText('2026-03-05T10:00:00Z', 'en-US')).toBe('Joined Mar 5, 2026');
  expect(joinedText('yesterday')).toBe('Unknown');
  expect(joinedText(undefined)).toBe('Unknown');
});
