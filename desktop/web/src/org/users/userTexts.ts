// Order and facts of the user management list. No React here.
import { plural } from '../server/serverTexts';

export interface ManagedUser {
  username: string;
  displayName: string;
  avatar?: string | null;
  role: string;
  removed: boolean;
  devices: { name?: unknown }[];
  revisionCount?: number;
  joinedAt?: string;
}

const RANK: Record<string, number> = { owner: 0, admin: 1, member: 2 };

export function roleRank(role: unknown): number {
  return typeof role === 'string' && Object.hasOwn(RANK, role) ? RANK[role]! : 2;
}

// A user record of the server data, its fields checked by kind.
export function readUser(raw: unknown): ManagedUser | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.username !== 'string') return null;
  return {
    username: r.username,
    displayName: typeof r.displayName === 'string' && r.displayName !== '' ? r.displayName : r.username,
    avatar: typeof r.avatar === 'string' ? r.avatar : null,
    role: typeof r.role === 'string' ? r.role : 'member',
    removed: r.removed === true,
    devices: Array.isArray(r.devices) ? r.devices.filter((d): d is { name?: unknown } => !!d && typeof d === 'object') : [],
    revisionCount: typeof r.revisionCount === 'number' ? r.revisionCount : undefined,
    joinedAt: typeof r.joinedAt === 'string' ? r.joinedAt : undefined,
  };
}

// Active users before removed ones, then by role, then by display name.
export function sortUsers<T extends Pick<ManagedUser, 'removed' | 'role' | 'displayName'>>(users: T[]): T[] {
  return [...users].sort(
    (a, b) =>
      Number(a.removed) - Number(b.removed) ||
      roleRank(a.role) - roleRank(b.role) ||
      a.displayName.localeCompare(b.displayName),
  );
}

export function deviceNames(user: Pick<ManagedUser, 'devices'>): string {
  const names = user.devices.map((d) => (typeof d.name === 'string' ? d.name : '')).filter((n) => n !== '');
  return names.length > 0 ? names.join(', ') : 'No devices';
}

export function revisionText(count: number | undefined): string {
  return typeof count === 'number' ? `${plural(count, 'revision')} submitted` : '—';
}

export function joinedText(joinedAt: string | undefined, locale?: string): string {
  if (!joinedAt) return 'Unknown';
  const date = new Date(joinedAt);
  if (Number.isNaN(date.getTime())) return 'Unknown';
  return `Joined ${date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' })}`;
}
