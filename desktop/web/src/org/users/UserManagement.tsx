// The "users" panel: every user of the server with role changes and disabling.
import { useMemo, useState } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { useConnection } from '../../shell/connection';
import { toHandle } from '../../shell/connection/handle';
import { Avatar } from '../../shell/dialogs';
import { useServerData } from '../../shell/serverData';
import { failure, sameUser } from '../server/serverTexts';
import { deviceNames, joinedText, readUser, revisionText, sortUsers, type ManagedUser } from './userTexts';

export interface UserManagementAccount {
  username: string;
  avatarUrl?: string | null;
}

export function UserManagement({
  api,
  account,
  users,
  refreshUsers,
}: {
  api: ServerApiClient | null;
  account: UserManagementAccount | null;
  users: unknown[];
  refreshUsers: () => Promise<unknown> | unknown;
}) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sorted = useMemo(() => sortUsers(users.map(readUser).filter((u): u is ManagedUser => !!u)), [users]);

  // One busy mark: a later action moves it, the end of any action clears it.
  const act = async (user: ManagedUser, run: (client: ServerApiClient) => Promise<{ ok: boolean; error?: unknown }>) => {
    if (!api) return;
    setBusy(user.username);
    setError(null);
    const result = await run(api);
    if (!result.ok) setError(failure(result, 'Action failed.'));
    await refreshUsers();
    setBusy(null);
  };

  return (
    <div className="user-mgmt">
      {error ? (
        <div className="user-mgmt-error project-mgmt-error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="user-list">
        {sorted.map((user) => {
          const self = !!account && sameUser(user.username, account.username);
          const owner = user.role === 'owner';
          const running = busy === user.username;
          const avatar = self ? { avatarUrl: account?.avatarUrl ?? null } : { avatarUrl: api?.avatarUrl(user.avatar) ?? null, avatar: user.avatar };
          return (
            <div key={user.username} className={`user-card${user.removed ? ' user-card--disabled' : ''}`} data-user={user.username}>
              <Avatar user={avatar} size={40} />
              <div className="user-card-main">
                <div className="user-card-name">
                  {user.displayName}
                  {self ? ' (you)' : ''}
                  {user.removed ? <span className="user-card-tag--disabled">Disabled</span> : null}
                </div>
                <div className="user-card-handle">{toHandle(user.username)}</div>
                <div className="user-card-facts">
                  {deviceNames(user)} · {revisionText(user.revisionCount)} · {joinedText(user.joinedAt)}
                </div>
              </div>
              <div className="user-card-actions">
                {owner ? (
                  <select className="user-role-select" aria-label={`Role for ${user.displayName}`} value="owner" disabled>
                    <option value="owner">Owner</option>
                  </select>
                ) : user.removed ? null : (
                  <select
                    className="user-role-select"
                    aria-label={`Role for ${user.displayName}`}
                    value={user.role === 'admin' ? 'admin' : 'member'}
                    disabled={self || running}
                    onChange={(e) => {
                      const role = e.target.value;
                      void act(user, (client) => client.adminSetRole(toHandle(user.username), role));
                    }}
                  >
                    <option value="member">Member</option>
                    <option value="admin">Admin</option>
                  </select>
                )}
                {!owner && !self && !user.removed ? (
                  <button
                    type="button"
                    className="user-card-btn user-card-btn--disable"
                    disabled={running}
                    onClick={() => void act(user, (client) => client.adminDeleteUser(toHandle(user.username)))}
                  >
                    Disable
                  </button>
                ) : null}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function UserManagementPanel() {
  const { api, account } = useConnection();
  const { users, refreshUsers } = useServerData();
  return <UserManagement api={api} account={account} users={users} refreshUsers={refreshUsers} />;
}
