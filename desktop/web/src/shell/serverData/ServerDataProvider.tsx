// The server data provider: fetches the shared data when a session or project starts, polls it
// every 20 s and hands the active project's record to the views. Unchanged answers keep the record
// (and so the value) as it was, so a poll re-renders nobody.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { MeetingInput } from '../api/client';
import { useConnection } from '../connection';
import { ServerDataContext } from './context';
import { ServerDataStore, projectKey } from './store';
import type { LockEntry, RevisionPageQuery, ServerDataValue, ServerUser, UserFacts } from './types';

export const POLL_INTERVAL_MS = 20_000;

const NOT_CONNECTED = { ok: false as const, error: 'Not connected.' };

const sameName = (a: unknown, lower: string) => typeof a === 'string' && a.toLowerCase() === lower;

// "@@kim" → "Kim"; nothing left → "User".
function fallbackDisplayName(name: string): string {
  const bare = name.replace(/^@+/, '') || 'user';
  return bare.charAt(0).toUpperCase() + bare.slice(1);
}

export function ServerDataProvider({ children, store: given }: { children: ReactNode; store?: ServerDataStore }) {
  const { api, loggedIn, projectReady, activeProjectId, account } = useConnection();
  const [store] = useState(() => given ?? new ServerDataStore());
  const key = projectKey(activeProjectId);
  const getRecord = useCallback(() => store.record(key), [store, key]);
  const record = useSyncExternalStore(store.subscribe, getRecord, getRecord);

  // Data of one session never shows in another: a new client (another sign-in, maybe to another
  // server) starts from nothing, as signing out does.
  const lastApi = useRef(api);
  useEffect(() => {
    if (lastApi.current !== api) {
      lastApi.current = api;
      store.reset();
    }
    if (!api || !loggedIn) {
      store.reset();
      return;
    }
    const cycleKey = projectKey(activeProjectId);
    const withProject = projectReady && activeProjectId !== null && activeProjectId !== '';
    void store.fetchUsers(api, cycleKey);
    if (withProject) {
      void store.fetchDepotTree(api, cycleKey);
      void store.fetchLocks(api, cycleKey);
      void store.fetchAvailability(api, cycleKey);
      void store.fetchIgnore(api, cycleKey);
    }
    const timer = setInterval(() => {
      void store.fetchUsers(api, cycleKey);
      if (!withProject) return;
      void store.fetchLocks(api, cycleKey);
      void store.fetchAvailability(api, cycleKey);
      void store.fetchDepotTree(api, cycleKey);
      void store.fetchIgnore(api, cycleKey);
    }, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [store, api, loggedIn, projectReady, activeProjectId]);

  // The account's own fields, by value: the account record is rebuilt with every connection change.
  const ownName = account ? account.username.toLowerCase() : null;
  const ownDisplayName = account?.displayName;
  const ownStatus = account?.status;
  const ownTimezone = account?.timezone;
  const ownAvatarUrl = account?.avatarUrl ?? null;
  const accountUsername = account?.username ?? null;

  const users = useMemo<ServerUser[]>(() => {
    if (ownName === null) return record.users;
    return record.users.map((user) =>
      sameName(user.username, ownName)
        ? { ...user, displayName: ownDisplayName, status: ownStatus, timezone: ownTimezone, online: true }
        : user,
    );
  }, [record.users, ownName, ownDisplayName, ownStatus, ownTimezone]);

  const getUser = useCallback(
    (name: string): UserFacts => {
      const lower = name.toLowerCase();
      const user = users.find((u) => sameName(u.username, lower));
      if (!user) return { username: name, displayName: fallbackDisplayName(name), avatarUrl: null };
      const own = ownName !== null && lower === ownName;
      return {
        username: user.username,
        displayName: typeof user.displayName === 'string' && user.displayName ? user.displayName : user.username,
        avatarUrl: own ? ownAvatarUrl : (api?.avatarUrl(typeof user.avatar === 'string' ? user.avatar : null) ?? null),
      };
    },
    [users, ownName, ownAvatarUrl, api],
  );

  const operations = useMemo(
    () => ({
      refreshUsers: async () => {
        if (api) await store.fetchUsers(api, key);
      },
      refreshDepotTree: async () => (api ? store.fetchDepotTree(api, key) : null),
      refreshLocks: async () => {
        if (api) await store.fetchLocks(api, key);
      },
      refreshAvailability: async () => {
        if (api) await store.fetchAvailability(api, key);
      },
      refreshIgnore: async () => {
        if (api) await store.fetchIgnore(api, key);
      },
      setLocks: (locks: Record<string, LockEntry> | null | undefined) => store.setLocks(key, locks),
      setMyAvailability: (slots: string[]) => {
        if (api && accountUsername !== null) store.setMyAvailability(api, key, accountUsername, slots);
      },
      saveMeeting: async (meeting: MeetingInput, id?: string | number | null) =>
        api ? store.saveMeeting(api, key, meeting, id) : NOT_CONNECTED,
      removeMeeting: async (id: string | number) => (api ? store.removeMeeting(api, key, id) : NOT_CONNECTED),
      fetchRevisionPage: async (query: RevisionPageQuery) => (api ? api.getRevisions(query) : NOT_CONNECTED),
      fetchFileHistories: async (paths: string[]) => (api ? api.getFileHistories(paths) : NOT_CONNECTED),
    }),
    [store, api, key, accountUsername],
  );

  const value = useMemo<ServerDataValue>(
    () => ({ ...record, users, getUser, ...operations }),
    [record, users, getUser, operations],
  );

  return <ServerDataContext.Provider value={value}>{children}</ServerDataContext.Provider>;
}
