// The administration's project list: members, invite codes, backups and the two-step delete.
import { useEffect, useRef, useState } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { NamePromptModal } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import { failure, memberButtonText, normalizeInviteCode, sameUser, type Dict } from './serverTexts';

export interface AdminProject {
  id: string;
  name: string;
  members: string[];
  permanent?: { code: string; active: boolean };
  temporary?: { code: string };
}

export interface AdminUser {
  username: string;
  displayName: string;
}

function readProject(raw: unknown): AdminProject | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Dict;
  if (typeof r.id !== 'string' || typeof r.name !== 'string') return null;
  const project: AdminProject = {
    id: r.id,
    name: r.name,
    members: Array.isArray(r.members) ? r.members.filter((m): m is string => typeof m === 'string') : [],
  };
  const permanent = r.permanent as Dict | undefined;
  if (permanent && typeof permanent === 'object') {
    project.permanent = { code: typeof permanent.code === 'string' ? permanent.code : '', active: permanent.active === true };
  }
  const temporary = r.temporary as Dict | undefined;
  if (temporary && typeof temporary === 'object') {
    project.temporary = { code: typeof temporary.code === 'string' ? temporary.code : '' };
  }
  return project;
}

function readUsers(raw: unknown): AdminUser[] {
  if (!Array.isArray(raw)) return [];
  const out: AdminUser[] = [];
  for (const u of raw) {
    if (typeof u === 'string') out.push({ username: u, displayName: u });
    else if (u && typeof u === 'object' && typeof (u as Dict).username === 'string') {
      const r = u as Dict;
      const username = r.username as string;
      out.push({ username, displayName: typeof r.displayName === 'string' && r.displayName ? r.displayName : username });
    }
  }
  return out;
}

// The answer's project laid over the card's, field by field of the answer.
function mergeProject(current: AdminProject, answer: unknown): AdminProject {
  if (!answer || typeof answer !== 'object') return current;
  const read = readProject({ id: current.id, name: current.name, ...(answer as Dict) });
  if (!read) return current;
  const a = answer as Dict;
  return {
    ...current,
    ...(typeof a.name === 'string' ? { name: read.name } : {}),
    ...(Array.isArray(a.members) ? { members: read.members } : {}),
    ...(a.permanent !== undefined ? { permanent: read.permanent } : {}),
    ...(a.temporary !== undefined ? { temporary: read.temporary } : {}),
  };
}

type DeleteStep = 0 | 1 | 2;

export function ProjectCard({
  api,
  project,
  users,
  inviteCodesDisabled,
  isOwner,
  onChange,
  onRemoved,
  onBackupCreated,
  onMembersChanged,
}: {
  api: ServerApiClient;
  project: AdminProject;
  users: AdminUser[];
  inviteCodesDisabled: boolean;
  isOwner: boolean;
  onChange: (project: AdminProject) => void;
  onRemoved: () => void;
  onBackupCreated: () => void;
  onMembersChanged?: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [membersOpen, setMembersOpen] = useState(false);
  const stored = project.permanent?.code;
  const [code, setCode] = useState(stored ?? '');
  const [backupPrompt, setBackupPrompt] = useState(false);
  const [backupBusy, setBackupBusy] = useState(false);
  const [backupError, setBackupError] = useState<string | null>(null);
  const [step, setStep] = useState<DeleteStep>(0);
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const latest = useRef(project);
  latest.current = project;

  // The box follows the stored code whenever that changes.
  useEffect(() => setCode(stored ?? ''), [stored]);

  const active = project.permanent?.active === true;

  const setMember = async (user: AdminUser, member: boolean) => {
    const result = await api.setProjectMember(project.id, user.username, member);
    if (result.ok) {
      onChange(mergeProject(latest.current, result.project));
      onMembersChanged?.();
    } else {
      setError(failure(result, 'Could not update members.'));
    }
  };

  const sendCode = async (nextCode: string, nextActive: boolean) => {
    setError(null);
    const result = await api.setPermanentCode(project.id, nextCode, nextActive);
    if (result.ok) onChange(mergeProject(latest.current, result.project));
    else setError(failure(result, 'Invalid invite code.'));
  };

  const regenerate = async () => {
    const result = await api.regenerateTemporaryCode(project.id);
    if (result.ok && typeof result.code === 'string') onChange({ ...latest.current, temporary: { code: result.code } });
    else setError(failure(result, 'Could not regenerate code.'));
  };

  const createBackup = async (name: string) => {
    setBackupBusy(true);
    setBackupError(null);
    setError(null);
    const result = await api.createBackup(project.id, name);
    setBackupBusy(false);
    if (result.ok) {
      setBackupPrompt(false);
      onBackupCreated();
    } else {
      const text = failure(result, 'Could not create a backup.');
      setBackupError(text);
      setError(text);
    }
  };

  const remove = async () => {
    setDeleting(true);
    setError(null);
    const result = await api.deleteProject(project.id);
    setDeleting(false);
    if (result.ok) {
      onRemoved();
      return;
    }
    setError(failure(result, 'Could not delete project.'));
    setStep(0);
    setTyped('');
  };

  const cancelDelete = () => {
    setStep(0);
    setTyped('');
  };

  return (
    <div className="project-card" data-project={project.name}>
      <div className="project-card-head">
        <span className="project-card-name">{project.name}</span>
        <button type="button" className="project-card-members-btn" aria-expanded={membersOpen} onClick={() => setMembersOpen((o) => !o)}>
          {memberButtonText(project.members.length)}
        </button>
        {membersOpen ? (
          <div className="project-member-list">
            {users.map((user) => (
              <label key={user.username} className="project-member-row">
                <input
                  type="checkbox"
                  checked={project.members.some((m) => sameUser(m, user.username))}
                  onChange={(e) => void setMember(user, e.target.checked)}
                />
                <span>{user.displayName}</span>
              </label>
            ))}
          </div>
        ) : null}
      </div>

      <div className="project-invite-row">
        <span className="project-invite-label">Permanent</span>
        {inviteCodesDisabled ? (
          <span className="project-invite-na">N/A</span>
        ) : (
          <>
            <input
              className={`project-invite-code${active ? '' : ' project-invite-code--inactive'}`}
              aria-label="Permanent invite code"
              maxLength={6}
              value={code}
              onChange={(e) => setCode(normalizeInviteCode(e.target.value))}
              onBlur={() => {
                if (stored === undefined || code !== stored) void sendCode(code, active);
              }}
            />
            <button
              type="button"
              className="project-invite-toggle"
              title={active ? 'Enabled' : 'Disabled'}
              onClick={() => void sendCode(code || stored || '', !active)}
            >
              <img src={iconPath(active ? 'circle_active' : 'circle_inactive')} alt="" />
              {active ? 'Disable permanent code' : 'Enable permanent code'}
            </button>
          </>
        )}
      </div>
      <div className="project-invite-row">
        <span className="project-invite-label">Temporary</span>
        {inviteCodesDisabled ? (
          <span className="project-invite-na">N/A</span>
        ) : (
          <>
            <input className="project-invite-code" aria-label="Temporary invite code" readOnly value={project.temporary?.code ?? ''} />
            <button type="button" className="project-invite-refresh" aria-label="Generate new temporary code" title="Generate new temporary code" onClick={() => void regenerate()}>
              <img src={iconPath('refresh')} alt="" />
            </button>
          </>
        )}
      </div>

      {error ? <div className="project-mgmt-error">{error}</div> : null}

      <div className="project-danger">
        {step === 0 ? (
          <>
            <button
              type="button"
              className="project-mgmt-new-btn"
              disabled={backupBusy}
              onClick={() => {
                setBackupError(null);
                setBackupPrompt(true);
              }}
            >
              {backupBusy ? 'Creating a backup…' : 'Create a backup'}
            </button>
            <button type="button" className="project-mgmt-new-btn" disabled title="Unsupported yet">
              Restore from backup (Unsupported yet)
            </button>
            {isOwner ? (
              <button
                type="button"
                className="project-mgmt-new-btn project-delete-btn"
                onClick={() => {
                  setError(null);
                  setStep(1);
                }}
              >
                Delete project
              </button>
            ) : null}
          </>
        ) : step === 1 ? (
          <div className="project-delete-confirm">
            <p>
              This irreversibly deletes <b>{project.name}</b> and all of its data — revisions, files, locks, and invite
              codes. This cannot be undone.
            </p>
            <button type="button" className="project-mgmt-delete-cancel" onClick={cancelDelete}>
              Cancel
            </button>
            <button type="button" className="project-mgmt-new-btn project-delete-btn" onClick={() => setStep(2)}>
              Continue
            </button>
          </div>
        ) : (
          <div className="project-delete-confirm">
            <p>
              Type the project name <b>{project.name}</b> to confirm deletion.
            </p>
            <input
              aria-label="Project name to delete"
              placeholder={project.name}
              autoFocus
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
            />
            <button type="button" className="project-mgmt-delete-cancel" disabled={deleting} onClick={cancelDelete}>
              Cancel
            </button>
            <button
              type="button"
              className="project-mgmt-new-btn project-delete-btn"
              disabled={typed !== project.name || deleting}
              onClick={() => void remove()}
            >
              {deleting ? 'Deleting…' : 'Delete'}
            </button>
          </div>
        )}
      </div>

      {backupPrompt ? (
        <NamePromptModal
          title="Create a backup"
          icon={iconPath('compressed')}
          label={`Name this backup of ${project.name}`}
          hint="Today's date is added to the filename, so two backups on one day do not collide."
          confirmLabel="Create backup"
          defaultValue={project.name}
          busy={backupBusy}
          error={backupError}
          onConfirm={(name) => void createBackup(name)}
          onCancel={() => {
            setBackupPrompt(false);
            setBackupError(null);
            setError(null);
          }}
        />
      ) : null}
    </div>
  );
}

export function ProjectsView({
  api,
  role,
  refreshToken,
  onBackupCreated,
  onProjectsChanged,
}: {
  api: ServerApiClient | null;
  role: string | null | undefined;
  refreshToken: number;
  onBackupCreated: () => void;
  // A project was created or deleted, or its members changed.
  onProjectsChanged: () => void;
}) {
  const [projects, setProjects] = useState<AdminProject[]>([]);
  const [users, setUsers] = useState<AdminUser[]>([]);
  const [codesOff, setCodesOff] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [newName, setNewName] = useState('');
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    if (!api) return;
    let live = true;
    void api.getAdminProjects().then((result) => {
      if (!live) return;
      if (!result.ok) {
        setError(failure(result, 'Could not load projects.'));
        return;
      }
      setError(null);
      setProjects((Array.isArray(result.projects) ? result.projects : []).map(readProject).filter((p): p is AdminProject => !!p));
      setUsers(readUsers(result.users));
      setCodesOff(result.inviteCodesDisabled === true);
    });
    return () => {
      live = false;
    };
  }, [api, refreshToken, reloads]);

  if (!api) return null;

  const create = async () => {
    const name = newName.trim();
    if (!name) return;
    const result = await api.createProject(name);
    if (result.ok) {
      setNewName('');
      setError(null);
      setReloads((n) => n + 1);
      onProjectsChanged();
    } else {
      setError(failure(result, 'Could not create project.'));
    }
  };

  return (
    <div className="projects-view">
      <h3>Projects</h3>
      <div className="project-new-row">
        <input
          aria-label="New project name"
          placeholder="New project name"
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void create();
          }}
        />
        <button type="button" className="project-mgmt-new-btn" disabled={newName.trim() === ''} onClick={() => void create()}>
          New Project
        </button>
      </div>
      {error ? <div className="project-mgmt-error">{error}</div> : null}
      {projects.map((project) => (
        <ProjectCard
          key={project.id}
          api={api}
          project={project}
          users={users}
          inviteCodesDisabled={codesOff}
          isOwner={role === 'owner'}
          onChange={(next) => setProjects((list) => list.map((p) => (p.id === next.id ? next : p)))}
          onRemoved={() => {
            setProjects((list) => list.filter((p) => p.id !== project.id));
            onProjectsChanged();
          }}
          onBackupCreated={onBackupCreated}
          onMembersChanged={onProjectsChanged}
        />
      ))}
    </div>
  );
}
