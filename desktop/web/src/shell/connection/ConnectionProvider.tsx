// The session store's provider: one store per page, its state as the `useConnection` record.
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { ownValue } from '../storage';
import { ConnectionContext } from './context';
import { ConnectionStore, type ConnectionDeps, type ConnectionState } from './store';
import type { Account, AccountDevice, ConnectionValue } from './types';

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function accountOf(state: ConnectionState, deviceId: string): Account | null {
  const session = state.session;
  if (!session) return null;
  const user = session.user;
  const devices = Array.isArray(user.devices)
    ? (user.devices.filter((d) => typeof d === 'object' && d !== null) as AccountDevice[])
    : [];
  const own = devices.find((d) => d.deviceId === deviceId);
  return {
    username: text(user.username) ?? state.orgConnection?.username.replaceAll('@', '') ?? '',
    displayName: text(user.displayName) ?? text(user.username) ?? '',
    avatarUrl: session.api.avatarUrl(text(user.avatar)),
    timezone: text(user.timezone) ?? '',
    status: text(user.status) ?? '',
    role: text(user.role) ?? 'member',
    devices,
    deviceName: own && typeof own.name === 'string' ? own.name : state.deviceName,
  };
}

export function connectionValue(store: ConnectionStore, state: ConnectionState): ConnectionValue {
  const { session, projects, activeProjectId, workspacePaths } = state;
  const org = (session?.org ?? {}) as Record<string, unknown>;
  const activeProject = activeProjectId !== null ? (projects.find((p) => p.id === activeProjectId) ?? null) : null;
  return {
    orgConnection: state.orgConnection,
    startupPending: state.startupPending,
    startupError: state.startupError,
    deviceId: store.deviceId,
    deviceName: state.deviceName,
    loginSeq: state.loginSeq,
    loggedIn: session !== null,
    projectReady: session !== null && activeProject !== null,
    api: session?.api ?? null,
    orgName: session ? text(org.name) : null,
    orgTimezone: session ? text(org.timezone) : null,
    membersScope: text(org.membersScope) ?? 'project',
    availabilityScope: text(org.availabilityScope) ?? 'project',
    organizationEnabled: session ? org.organizationEnabled !== false : false,
    account: accountOf(state, store.deviceId),
    projects,
    activeProjectId,
    activeProject,
    projectName: activeProject ? activeProject.name : null,
    workspacePaths,
    workspacePath: activeProjectId ? (ownValue(workspacePaths, activeProjectId) ?? '') : '',
    deviceLimit: state.deviceLimit,
    trustPrompt: state.trustPrompt,
    pinMismatch: state.pinMismatch,
    login: store.login,
    logout: store.logout,
    acceptTrust: store.acceptTrust,
    declineTrust: store.declineTrust,
    forgetServerIdentity: store.forgetServerIdentity,
    dismissPinMismatch: store.dismissPinMismatch,
    removeLimitDevice: store.removeLimitDevice,
    finishDeviceLogin: store.finishDeviceLogin,
    cancelDeviceLogin: store.cancelDeviceLogin,
    selectProject: store.selectProject,
    joinProject: store.joinProject,
    refreshProjects: store.refreshProjects,
    refreshOrg: store.refreshOrg,
    setWorkspacePath: store.setWorkspacePath,
    updateAccount: store.updateAccount,
    updateDeviceName: store.updateDeviceName,
    changePassword: store.changePassword,
    uploadAvatar: store.uploadAvatar,
  };
}

export function ConnectionProvider({
  deviceId,
  deps,
  children,
}: {
  deviceId: string;
  deps?: ConnectionDeps;
  children: ReactNode;
}) {
  const [store] = useState(() => new ConnectionStore(deviceId, deps));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  // Runs once per store, also under strict mode's second mount.
  useEffect(() => store.start(), [store]);
  const value = useMemo(() => connectionValue(store, state), [store, state]);
  return <ConnectionContext.Provider value={value}>{children}</ConnectionContext.Provider>;
}
