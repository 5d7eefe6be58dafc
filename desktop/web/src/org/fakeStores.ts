// Test helpers: connection and server-data values as the organisation views read them.
import { vi } from 'vitest';
import type { Account, ConnectionValue } from '../shell/connection';
import type { ServerDataValue, ServerUser } from '../shell/serverData';

export function fakeAccount(overrides: Partial<Account> = {}): Account {
  return {
    username: '@me',
    displayName: 'Me',
    avatarUrl: null,
    timezone: 'UTC',
    status: '',
    role: 'member',
    devices: [],
    deviceName: 'this-device',
    ...overrides,
  };
}

export function fakeConnection(overrides: Partial<ConnectionValue> = {}): ConnectionValue {
  const ok = () => Promise.resolve({ ok: true });
  return {
    loggedIn: true,
    api: { avatarUrl: (p: string | null | undefined) => (p ? `https://srv${p}` : null) },
    orgName: 'Acme',
    projectName: 'Demo',
    account: fakeAccount(),
    updateAccount: vi.fn(ok),
    updateDeviceName: vi.fn(ok),
    uploadAvatar: vi.fn(ok),
    changePassword: vi.fn(ok),
    ...overrides,
  } as unknown as ConnectionValue;
}

export function fakeServerData(overrides: Partial<ServerDataValue> = {}): ServerDataValue {
  return {
    users: [] as ServerUser[],
    usersLoaded: true,
    availability: {},
    meetings: [],
    availabilityLoaded: true,
    setMyAvailability: vi.fn(),
    saveMeeting: vi.fn(() => Promise.resolve({ ok: true })),
    removeMeeting: vi.fn(() => Promise.resolve({ ok: true })),
    ...overrides,
  } as unknown as ServerDataValue;
}
