// Handles, the credential-store account key and the small texts of the sign-in views. No React.
import { hostKey } from '../pins';

const lowerAscii = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// Every "@" removed and one put in front when anything is left.
export function toHandle(text: string): string {
  const bare = text.replaceAll('@', '');
  return bare ? `@${bare}` : '';
}

// A handle needs at least one character after its "@".
export function isHandle(text: string): boolean {
  return text.replaceAll('@', '').trim() !== '';
}

// The account under which the remembered token of a server and handle lives in the credential
// store; the native side forms the same text, so either finds the other's token.
export function accountKey(address: string, handle: string): string {
  const host = lowerAscii(hostKey(address));
  const bare = lowerAscii(handle.replaceAll('@', ''));
  return bare ? `${host}|@${bare}` : `${host}|`;
}

const DAY_S = 86_400;

// The password field's hint for a remembered sign-in; null when there is none to show.
export function rememberedHint(expiresAt: number | null | undefined, nowMs: number): string | null {
  if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt)) return null;
  const left = expiresAt - nowMs / 1000;
  if (left <= 0) return null;
  if (left < DAY_S) return 'Remembered until today';
  const days = Math.ceil(left / DAY_S);
  return `Remembered for ${days} day${days === 1 ? '' : 's'}`;
}

// Milliseconds of a server date: an ISO text, seconds or milliseconds since 1970; null when
// unreadable.
export function dateMs(date: string | number | null | undefined): number | null {
  if (typeof date === 'number') {
    if (!Number.isFinite(date)) return null;
    return Math.abs(date) < 1e11 ? date * 1000 : date;
  }
  if (typeof date !== 'string' || date.trim() === '') return null;
  const trimmed = date.trim();
  if (/^-?[0-9]+(\.[0-9]+)?$/.test(trimmed)) return dateMs(Number(trimmed));
  const ms = Date.parse(trimmed);
  return Number.isNaN(ms) ? null : ms;
}

const UNITS: [limitS: number, unitS: number, name: string][] = [
  [3600, 60, 'minute'],
  [DAY_S, 3600, 'hour'],
  [7 * DAY_S, DAY_S, 'day'],
  [30 * DAY_S, 7 * DAY_S, 'week'],
  [365 * DAY_S, 30 * DAY_S, 'month'],
  [Infinity, 365 * DAY_S, 'year'],
];

export function relativeTime(date: string | number | null | undefined, nowMs: number): string {
  const ms = dateMs(date);
  if (ms === null) return 'never';
  const passed = (nowMs - ms) / 1000;
  if (passed < 60) return 'just now';
  for (const [limit, unit, name] of UNITS) {
    if (passed < limit) {
      const n = Math.floor(passed / unit);
      return `${n} ${name}${n === 1 ? '' : 's'} ago`;
    }
  }
  return 'never';
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
