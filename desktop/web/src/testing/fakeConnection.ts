// A `useConnection` record for view tests: signed out, every operation a spy answering ok.
import { vi } from 'vitest';
import { emptyMap } from '../shell/storage';
import type { ConnectionValue } from '../shell/connection';

export function fakeConnection(overrides: Partial<ConnectionValue> = {}): ConnectionValue {
  const ok = () => vi.fn(async () => ({ ok: true }));
  return {
    orgConnection: null,
    startupPending: false,
    startupError: null,
    deviceId: 'dev-1',
    deviceName: 'this-device',
    loginSeq: 0,
    loggedIn: false,
    projectReady: false,
    api: null,
    orgName: null,
    orgTimezone: null,
    membersScope: 'project',
    availabilityScope: 'project',
    organizationEnabled: false,
    account: null,
    projects: [],
    activeProjectId: null,
    activeProject: null,
    projectName: null,
    workspacePaths: emptyMap<string>(),
    workspacePath: '',
    deviceLimit: null,
    trustPrompt: null,
    pinMismatch: null,
    login: ok(),
    logout: vi.fn(),
    acceptTrust: ok(),
    declineTrust: vi.fn(),
    forgetServerIdentity: vi.fn(),
    dismissPinMismatch: vi.fn(),
    removeLimitDevice: ok(),
    finishDeviceLogin: ok(),
    cancelDeviceLogin: vi.fn(),
    selectProject: vi.fn(),
    joinProject: ok(),
    refreshProjects: ok(),
    refreshOrg: vi.fn(async () => {}),
    setWorkspacePath: vi.fn(),
    updateAccount: ok(),
    updateDeviceName: ok(),
    changePassword: ok(),
    uploadAvatar: ok(),
    ...overrides,
  } as ConnectionValue;
}
