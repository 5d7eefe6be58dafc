import { describe, expect, test } from 'vitest';
import {
  backupFacts,
  backupTitle,
  formatBackupSize,
  generateLines,
  integrityLine,
  normalizeInviteCode,
  readBackup,
  saveNote,
  sortBackups,
  type Backup,
} from './serverTexts';

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1.0 KB'],
  [10239, '10.0 KB'], // 9.999 KB: below 10, so one decimal
  [10240, '10 KB'],
  [10 * 1024 - 52, '9.9 KB'],
  [1536, '1.5 KB'],
  [1024 * 1024 - 1, '1024 KB'],
  [1024 * 1024, '1.0 MB'],
  [5 * 1024 ** 5, '5120 TB'],
])('backup size of %d bytes is %s', (bytes, text) => {
  expect(formatBackupSize(bytes)).toBe(text);
});

test.each([
  ['ab-12 c9x', 'AB12C9'],
  ['abc', 'ABC'],
  ['  é!z9  ', 'Z9'],
  ['ABCDEFG', 'ABCDEF'],
  ['', ''],
])('invite code %j becomes %j', (typed, code) => {
  expect(normalizeInviteCode(typed)).toBe(code);
});

test('the save note names deferred keys in words, joined with commas and "and"', () => {
  expect(saveNote(undefined)).toBe('Saved.');
  expect(saveNote([])).toBe('Saved.');
  expect(saveNote(['port'])).toBe('Saved. Changes to the client port take effect the next time the server starts.');
  expect(saveNote(['port', 'web_port'])).toBe(
    'Saved. Changes to the client port and the reserved second port take effect the next time the server starts.',
  );
  expect(saveNote(['bind_address', 'disable_tls', 'colour'])).toBe(
    'Saved. Changes to the bind address, the TLS setting and colour take effect the next time the server starts.',
  );
  expect(saveNote(['__proto__'])).toBe('Saved. Changes to __proto__ take effect the next time the server starts.');
});

test('integrity lines', () => {
  expect(integrityLine(undefined)).toEqual({ text: 'Integrity not checked', tone: 'muted' });
  expect(integrityLine({ ok: true, checkedAt: '2026-06-18T23:30:00-02:00' })).toEqual({
    text: 'Integrity verified 2026-06-19',
    tone: 'good',
  });
  expect(integrityLine({ ok: true, checkedAt: 'soon' }).text).toBe('Integrity verified —');
  expect(integrityLine({ ok: false, damaged: ['a', 'b'] }).text).toBe('This backup is corrupted or incomplete (2 files)');
  expect(integrityLine({ ok: false, damaged: ['a'] }).text).toBe('This backup is corrupted or incomplete (1 file)');
  expect(integrityLine({ ok: false, damaged: [] })).toEqual({ text: 'This backup is corrupted or incomplete', tone: 'bad' });
});

test('backup cards: title, facts and order', () => {
  const named = readBackup({
    name: 'before-move-2026-06-18.tsb',
    backupName: 'before-move',
    projectName: 'Art',
    sizeBytes: 2048,
    revisionCount: 1,
    createdAt: '2026-06-18T12:00:00Z',
    createdBy: '@owner',
    members: ['@dev1', 7],
  })!;
  expect(backupTitle(named)).toBe('before-move');
  expect(backupFacts(named)).toBe('from Art · 2.0 KB · 1 revision · 2026-06-18 · @owner');
  expect(named.members).toEqual(['@dev1']);
  const plain = readBackup({ name: 'x.tsb', projectName: 'Art', backupName: 'Art', revisionCount: 0 })!;
  expect(backupTitle(plain)).toBe('Art');
  expect(backupFacts(plain)).toBe('0 revisions');
  expect(backupTitle(readBackup({ name: 'raw.tsb', problem: 'unreadable' })!)).toBe('raw.tsb');
  expect(readBackup({ backupName: 'no file name' })).toBeNull();

  const b = (name: string, createdAt?: string): Backup => ({ name, createdAt });
  expect(
    sortBackups([b('u2'), b('old', '2026-01-01T00:00:00Z'), b('u1'), b('new-b', '2026-06-01T00:00:00Z'), b('new-a', '2026-06-01T00:00:00Z')]).map(
      (x) => x.name,
    ),
  ).toEqual(['new-a', 'new-b', 'old', 'u1', 'u2']);
});

describe('generate result lines', () => {
  test('two of three members, one missing, locks cleared: four lines', () => {
    expect(
      generateLines({ projectName: 'Art 2', membersMatched: 2, membersTotal: 3, membersMissing: ['@dev9'], locksCleared: true }),
    ).toEqual(['Created project “Art 2”.', '2 of 3 members added.', 'Not on this server: @dev9.', 'No files are checked out.']);
  });
  test('missing counts read as 0; one member is singular', () => {
    expect(generateLines({ projectName: 'A' })).toEqual(['Created project “A”.', '0 of 0 members added.']);
    expect(generateLines({ projectName: 'A', membersMatched: 1, membersTotal: 1, locksCleared: false })[1]).toBe('1 of 1 member added.');
  });
});
