// The globe button's modal: the log-in form while signed out; the organisation's projects with
// their workspace folders, joining by invite code and logging out while signed in.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { ProjectSummary } from '../api/client';
import { nativeBridge, selectWorkspaceFolder } from '../bridge';
import { AppModal } from '../dialogs';
import { iconPath } from '../icons';
import { hostKey } from '../pins';
import { formatSize } from '../sizeText';
import { useConnection } from './context';
import { plural, relativeTime, rememberedHint, toHandle } from './handle';
import { TrustDialog } from './TrustDialog';
import type { LoginResult } from './types';

export function ConnectionsModal({ onClose }: { onClose: () => void }) {
  const { loggedIn, refreshProjects } = useConnection();
  // Projects created or memberships changed since the sign-in show when the window opens.
  const refresh = useRef(refreshProjects);
  refresh.current = refreshProjects;
  useEffect(() => {
    if (loggedIn) void refresh.current();
    // Only on opening: a sign-in made in this window has just read the list.
  }, []);
  return loggedIn ? <OrganizationView onClose={onClose} /> : <LoginView onClose={onClose} />;
}

function LoginView({ onClose }: { onClose: () => void }) {
  const connection = useConnection();
  const { orgConnection, startupError, trustPrompt, pinMismatch, deviceLimit } = connection;
  const [ip, setIp] = useState(orgConnection?.ip ?? '');
  const [username, setUsername] = useState(orgConnection?.username ?? '');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(orgConnection ? orgConnection.remember : true);
  const [error, setError] = useState<string | null>(startupError);
  const [busy, setBusy] = useState(false);
  const address = useRef<HTMLInputElement>(null);

  useEffect(() => address.current?.focus(), []);

  const hint =
    orgConnection?.remember &&
    ip.trim() === orgConnection.ip &&
    username.trim() === orgConnection.username &&
    password === ''
      ? rememberedHint(orgConnection.rememberExpiresAt, Date.now())
      : null;

  // A sign-in from the form, or its repeat once the server is trusted: a failure that opened no
  // prompt is shown in the form.
  const attempt = async (signIn: () => Promise<LoginResult>) => {
    setBusy(true);
    setError(null);
    const result = await signIn();
    setBusy(false);
    if (!result.ok && !result.deviceLimitReached && !result.trustRequired && !result.pinMismatch) setError(result.error ?? null);
    return result;
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const result = await attempt(() => connection.login({ ip, username, password, remember }));
    if (result.ok && result.autoOpened) onClose();
  };

  return (
    // Escape belongs to a dialog open above this one.
    <AppModal
      title="Log in"
      icon={iconPath('globe')}
      onClose={() => {
        if (!trustPrompt && !pinMismatch && !deviceLimit) onClose();
      }}
    >
      <p className="connection-intro">Log into your organization to get started.</p>
      <form className="login-form" onSubmit={(event) => void submit(event)}>
        <input
          ref={address}
          className="connection-field"
          placeholder="IP address (host:port)"
          value={ip}
          onChange={(event) => setIp(event.target.value)}
        />
        <input
          className="connection-field"
          placeholder="@username"
          value={username}
          onFocus={() => {
            if (username === '') setUsername('@');
          }}
          onBlur={() => {
            if (username === '@') setUsername('');
          }}
          onChange={(event) => setUsername(toHandle(event.target.value))}
        />
        <input
          className={`connection-field${hint ? ' connection-field--remembered' : ''}`}
          type="password"
          placeholder={hint ?? 'Password'}
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
        <label className="connection-remember" title="This device stays signed in; your password is not stored">
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
          Remember me
        </label>
        <div className={error ? 'connection-error' : 'connection-error connection-error--hidden'}>{error}</div>
        <button type="submit" className="revision-pill-btn revision-pill-btn--primary login-action" disabled={busy}>
          {busy ? 'Logging in…' : 'Log in'}
        </button>
      </form>
      {trustPrompt ? (
        <TrustDialog
          mode="trust"
          host={hostKey(trustPrompt.creds.ip)}
          cert={trustPrompt.cert}
          onAccept={() => void attempt(connection.acceptTrust)}
          onDecline={connection.declineTrust}
        />
      ) : null}
      {pinMismatch ? (
        <TrustDialog
          mode="mismatch"
          host={pinMismatch.host}
          onDecline={connection.dismissPinMismatch}
          onForget={() => connection.forgetServerIdentity(pinMismatch.host)}
        />
      ) : null}
    </AppModal>
  );
}

function OrganizationView({ onClose }: { onClose: () => void }) {
  const { orgName, projects, activeProjectId, joinProject, logout } = useConnection();
  const [joining, setJoining] = useState(false);
  const [code, setCode] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (joining) field.current?.focus();
  }, [joining]);

  const join = async () => {
    const trimmed = code.trim();
    if (!trimmed || running) return;
    setRunning(true);
    setError(null);
    const result = await joinProject(trimmed);
    setRunning(false);
    if (result.ok) {
      setJoining(false);
      setCode('');
    } else {
      setError(result.error || 'Invalid code.');
    }
  };

  const closeRow = () => {
    setJoining(false);
    setCode('');
    setError(null);
  };

  return (
    <AppModal title={orgName || 'Organization'} icon={iconPath('globe')} onClose={onClose}>
      <p className="connection-intro">Which project would you like to work on today?</p>
      <div className="connections-list">
        {projects.length === 0 ? (
          <div className="connections-empty">
            You haven&apos;t been added to any projects. Ask an administrator to invite you to one.
          </div>
        ) : (
          projects.map((project) => (
            <ProjectCard key={project.id} project={project} active={project.id === activeProjectId} />
          ))
        )}
      </div>
      {joining ? (
        <div className="connection-join">
          <input
            ref={field}
            className="connection-field"
            placeholder="Enter a project invite code"
            value={code}
            onChange={(event) => {
              setCode(event.target.value);
              setError(null);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void join();
              } else if (event.key === 'Escape') {
                // The row closes; the modal stays.
                event.preventDefault();
                event.nativeEvent.stopImmediatePropagation();
                event.stopPropagation();
                closeRow();
              }
            }}
          />
          <button
            type="button"
            className="revision-pill-btn revision-pill-btn--primary connection-add-btn"
            disabled={running || code.trim() === ''}
            onClick={() => void join()}
          >
            Join
          </button>
        </div>
      ) : (
        <button type="button" className="revision-pill-btn connection-join-open" onClick={() => setJoining(true)}>
          <img src={iconPath('circle_add')} alt="" />
          Join a project
        </button>
      )}
      {error ? <div className="connection-error">{error}</div> : null}
      <button type="button" className="revision-pill-btn connection-logout" onClick={logout}>
        Log out
      </button>
    </AppModal>
  );
}

function ProjectCard({ project, active }: { project: ProjectSummary; active: boolean }) {
  const { selectProject, workspacePaths, setWorkspacePath } = useConnection();
  const stored = Object.prototype.hasOwnProperty.call(workspacePaths, project.id) ? workspacePaths[project.id]! : '';
  const [value, setValue] = useState(stored);
  // Typed since the field last matched the stored folder.
  const edited = useRef(false);
  useEffect(() => {
    setValue(stored);
    edited.current = false;
  }, [stored]);
  const commit = () => {
    edited.current = false;
    if (value !== stored) setWorkspacePath(value, project.id);
  };
  // A card that goes away while its field has the focus (Escape, a click beside the window) gets no
  // blur in every web view: what was typed is committed when it unmounts.
  const latest = useRef(commit);
  latest.current = commit;
  useEffect(
    () => () => {
      if (edited.current) latest.current();
    },
    [],
  );
  const browse = async () => {
    const folder = await selectWorkspaceFolder();
    if (folder) setWorkspacePath(folder, project.id);
  };
  const label = active ? 'Active project' : 'Select project';
  const members = typeof project.memberCount === 'number' ? project.memberCount : 0;
  return (
    <div className={`connection-card project-card${active ? ' connection-card--active' : ''}`}>
      <div className="connection-card-head">
        <button
          type="button"
          className="connection-status-btn"
          aria-label={label}
          title={label}
          onClick={() => selectProject(project.id)}
        >
          <img src={iconPath(active ? 'circle_active' : 'circle_inactive')} alt="" />
        </button>
        <button type="button" className="connection-name-btn" onClick={() => selectProject(project.id)}>
          {project.name}
        </button>
      </div>
      <div className="connection-workspace">
        <input
          className="connection-workspace-input"
          placeholder="Workspace folder (none set)"
          value={value}
          onChange={(event) => {
            edited.current = true;
            setValue(event.target.value);
          }}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              commit();
            }
          }}
        />
        {nativeBridge() ? (
          <button type="button" className="revision-pill-btn connection-browse" onClick={() => void browse()}>
            Browse…
          </button>
        ) : null}
      </div>
      <div className="connection-card-meta">
        {[formatSize(project.sizeBytes), plural(members, 'member'), `last commit ${relativeTime(project.lastCommitAt, Date.now())}`].join(
          ' · ',
        )}
      </div>
    </div>
  );
}
