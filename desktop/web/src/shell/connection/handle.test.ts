import { describe, expect, test } from 'vitest';
import { accountKey, isHandle, relativeTime, rememberedHint, toHandle } from './handle';

describe('handles', () => {
  test.each([
    ['alice', '@alice'],
    ['a@b', '@ab'],
    ['@@dev', '@dev'],
    ['@', ''],
    ['', ''],
  ])('%j is written %j', (typed, handle) => expect(toHandle(typed)).toBe(handle));

  test.each([
    ['@dev', true],
    ['@', false],
    ['@ ', false],
    ['', false],
  ])('%j is a handle: %s', (text, ok) => expect(isHandle(text)).toBe(ok));
});

// The same cases as the native credential_account_key test: a token stored by either side is
// found by the other.
describe('account key', () => {
  test.each([
    // Shared with the native table.
    ['10.0.0.5:8443', '@Dev', '10.0.0.5:8443|@dev'],
    ['10.0.0.5:8443', '@Ana', '10.0.0.5:8443|@ana'],
    ['Srv.Example:8443', '@Ann', 'srv.example:8443|@ann'],
    ['Srv.Example:8443', 'a@nn', 'srv.example:8443|@ann'],
    ['Srv.Example:8443', '', 'srv.example:8443|'],
    ['Srv.Example:8443', '@@', 'srv.example:8443|'],
    ['H', 'Émile', 'h|@Émile'],
    // Addresses as typed: the scheme and any path are not part of the host.
    ['https://10.0.0.5:8443', '@Dev', '10.0.0.5:8443|@dev'],
    ['http://Host:80/api', '@x', 'host:80|@x'],
    [' https://Server.Example:443 ', 'A@b@C', 'server.example:443|@abc'],
  ])('%j and %j give %j', (address, handle, key) => expect(accountKey(address, handle)).toBe(key));
});

describe('texts of the sign-in views', () => {
  const now = Date.UTC(2026, 0, 10, 12);
  const inDays = (days: number) => now / 1000 + days * 86_400;

  test.each([
    [null, null],
    [inDays(-1), null],
    [now / 1000, null],
    [inDays(0.5), 'Remembered until today'],
    [inDays(1), 'Remembered for 1 day'],
    [inDays(1.01), 'Remembered for 2 days'],
    [inDays(3.2), 'Remembered for 4 days'],
  ])('expiry %j shows hint %j', (expires, hint) => expect(rememberedHint(expires, now)).toBe(hint));

  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  test.each([
    [null, 'never'],
    ['not a date', 'never'],
    [ago(-3600), 'just now'],
    [ago(59), 'just now'],
    [ago(60), '1 minute ago'],
    [ago(3599), '59 minutes ago'],
    [ago(3600), '1 hour ago'],
    [ago(86_399), '23 hours ago'],
    [ago(2 * 86_400), '2 days ago'],
    [ago(7 * 86_400), '1 week ago'],
    [ago(29 * 86_400), '4 weeks ago'],
    [ago(30 * 86_400), '1 month ago'],
    [ago(364 * 86_400), '12 months ago'],
    [ago(365 * 86_400), '1 year ago'],
    [ago(800 * 86_400), '2 years ago'],
    [(now - 2 * 86_400_000) / 1000, '2 days ago'],
    [now - 2 * 86_400_000, '2 days ago'],
  ])('%j reads %j', (date, text) => expect(relativeTime(date, now)).toBe(text));
});
