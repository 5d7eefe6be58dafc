// Presence, order and local time of the organisation's members. No React here.

export const MEMBERS_CLOCK_MS = 30_000;
const JUST_NOW_MINUTES = 15;
const ONLINE_MINUTES = 60;
const OFFLINE_MINUTES = 72 * 60;

export type PresenceKind = 'online' | 'away' | 'offline';

export interface Presence {
  text: string;
  kind: PresenceKind;
}

export interface MemberLike {
  username: string;
  displayName?: unknown;
  lastSeenAt?: unknown;
  removed?: unknown;
  timezone?: unknown;
  status?: unknown;
  avatar?: unknown;
}

// Minutes since a last-seen time: a time in the future or one that cannot be read counts as 0;
// no time gives null.
export function minutesSince(lastSeenAt: unknown, now: number): number | null {
  if (lastSeenAt === undefined || lastSeenAt === null || lastSeenAt === '') return null;
  const at = typeof lastSeenAt === 'number' ? lastSeenAt : Date.parse(String(lastSeenAt));
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, (now - at) / 60_000);
}

function ago(n: number, unit: string): string {
  return `Last seen ${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

export function presenceOf(lastSeenAt: unknown, now: number): Presence {
  const minutes = minutesSince(lastSeenAt, now);
  if (minutes === null || minutes > OFFLINE_MINUTES) return { text: 'Offline', kind: 'offline' };
  const kind: PresenceKind = minutes < ONLINE_MINUTES ? 'online' : 'away';
  if (minutes < JUST_NOW_MINUTES) return { text: 'Just now', kind };
  if (minutes < ONLINE_MINUTES) return { text: ago(Math.floor(minutes), 'minute'), kind };
  return { text: ago(Math.floor(minutes / 60), 'hour'), kind };
}

function seenAt(user: MemberLike): number | null {
  if (user.lastSeenAt === undefined || user.lastSeenAt === null || user.lastSeenAt === '') return null;
  const at = typeof user.lastSeenAt === 'number' ? user.lastSeenAt : Date.parse(String(user.lastSeenAt));
  return Number.isFinite(at) ? at : null;
}

export function displayNameOf(user: MemberLike): string {
  return typeof user.displayName === 'string' && user.displayName ? user.displayName : user.username;
}

// Removed users left out; oneself first; then the most recently seen, never-seen last; ties by
// display name.
export function orderMembers<T extends MemberLike>(users: readonly T[], me: string | null | undefined): T[] {
  const mine = me ? me.toLowerCase() : null;
  return users
    .filter((u) => !u.removed)
    .sort((a, b) => {
      const aMe = a.username.toLowerCase() === mine;
      const bMe = b.username.toLowerCase() === mine;
      if (aMe !== bMe) return aMe ? -1 : 1;
      const aSeen = seenAt(a);
      const bSeen = seenAt(b);
      if (aSeen !== bSeen) {
        if (aSeen === null) return 1;
        if (bSeen === null) return -1;
        if (aSeen !== bSeen) return bSeen - aSeen;
      }
      return displayNameOf(a).localeCompare(displayNameOf(b));
    });
}

// "14:05"-style local time of a zone in the user's locale; null when the zone cannot be formatted.
export function localTimeIn(zone: string, now: number, locale?: string): string | null {
  try {
    return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit', timeZone: zone }).format(new Date(now));
  } catch {
    return null;
  }
}

// The status to save after editing, or null when nothing changed (a missing status counts as empty).
export function statusToSave(typed: string, current: unknown): string | null {
  const next = typed.trim();
  const before = typeof current === 'string' ? current : '';
  return next === before ? null : next;
}
