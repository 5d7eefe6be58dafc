// The Members panel: who is in the organisation, whether they are around, and their status line.
import { useEffect, useRef, useState } from 'react';
import { useConnection } from '../shell/connection';
import { Avatar } from '../shell/dialogs';
import { useServerData } from '../shell/serverData';
import { useSettings } from '../shell/settings';
import { MEMBERS_CLOCK_MS, displayNameOf, localTimeIn, orderMembers, presenceOf, statusToSave } from './presence';

export function MembersPanel() {
  const { account, api, updateAccount } = useConnection();
  const { users, usersLoaded } = useServerData();
  const { showMemberTimezones } = useSettings();
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), MEMBERS_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);

  const members = orderMembers(users, account?.username);
  const me = account?.username.toLowerCase() ?? null;

  return (
    <div className="member-list">
      {!usersLoaded && members.length === 0 ? <div className="panel-loading-hint">Loading members…</div> : null}
      {members.map((user, index) => {
        const mine = user.username.toLowerCase() === me;
        const presence = presenceOf(user.lastSeenAt, now);
        const zone = typeof user.timezone === 'string' && user.timezone ? user.timezone : null;
        const time = !mine && showMemberTimezones && zone ? localTimeIn(zone, now) : null;
        const picture = mine
          ? { avatarUrl: account?.avatarUrl ?? null }
          : { avatarUrl: api?.avatarUrl(typeof user.avatar === 'string' ? user.avatar : null) ?? null };
        return (
          <div
            key={user.username}
            className={`member-card${index % 2 === 1 ? ' member-card--alt' : ''}`}
            data-user={user.username}
          >
            <Avatar user={picture} size={36} />
            <div>
              <div className="member-name">
                {displayNameOf(user)}
                {mine ? ' (you)' : time ? ` (${time})` : ''}
              </div>
              <div className="member-handle">{user.username}</div>
              <div className={`member-presence member-presence--${presence.kind}`}>{presence.text}</div>
            </div>
            {mine ? (
              <OwnStatus status={account?.status ?? ''} onSave={(status) => void updateAccount({ status })} />
            ) : (
              <div className="member-status">{typeof user.status === 'string' && user.status ? user.status : 'No status set.'}</div>
            )}
          </div>
        );
      })}
    </div>
  );
}

function OwnStatus({ status, onSave }: { status: string; onSave: (status: string) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (editing !== null) input.current?.focus();
  }, [editing !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const finish = () => {
    if (editing === null || done.current) return;
    done.current = true;
    const next = statusToSave(editing, status);
    setEditing(null);
    if (next !== null) onSave(next);
  };

  if (editing !== null) {
    return (
      <input
        ref={input}
        className="member-status member-status--editing"
        aria-label="Your status"
        value={editing}
        onChange={(event) => setEditing(event.target.value)}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            finish();
          }
        }}
      />
    );
  }
  return (
    <div
      className="member-status member-status--own"
      role="button"
      tabIndex={0}
      title="Click to edit your status"
      onClick={() => {
        done.current = false;
        setEditing(status);
      }}
    >
      {status || 'No status set.'}
    </div>
  );
}
