// The administration's backup list: integrity checks, projects generated from a backup and the
// two-step delete of a backup.
import { useEffect, useState } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { AppModal, NamePromptModal } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import {
  backupFacts,
  backupTitle,
  failure,
  generateLines,
  integrityLine,
  memberButtonText,
  readBackup,
  sortBackups,
  type Backup,
  type Integrity,
} from './serverTexts';

type Action = 'generate' | 'check' | 'delete' | null;

export function BackupCard({
  api,
  backup,
  onRemoved,
  onGenerated,
}: {
  api: ServerApiClient;
  backup: Backup;
  onRemoved: () => void;
  onGenerated: (lines: string[]) => void;
}) {
  const [action, setAction] = useState<Action>(null);
  const [error, setError] = useState<string | null>(null);
  const [integrity, setIntegrity] = useState<Integrity | undefined>(backup.integrity);
  const [membersOpen, setMembersOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [prompt, setPrompt] = useState(false);
  const [promptError, setPromptError] = useState<string | null>(null);

  // A reloaded list brings the server's integrity.
  useEffect(() => setIntegrity(backup.integrity), [backup.integrity]);

  const members = backup.members ?? [];
  const unusable = backup.problem !== undefined;
  const line = integrityLine(integrity);

  const check = async () => {
    setAction('check');
    setError(null);
    const result = await api.checkBackup(backup.name);
    setAction(null);
    if (result.ok) setIntegrity((result.integrity as Integrity | undefined) ?? undefined);
    else setError(failure(result, 'Could not check this backup.'));
  };

  const generate = async (name: string) => {
    setAction('generate');
    setError(null);
    setPromptError(null);
    const result = await api.generateProjectFromBackup(backup.name, name.trim());
    setAction(null);
    if (result.ok) {
      setPrompt(false);
      onGenerated(generateLines(result));
    } else {
      setPromptError(failure(result, 'Could not generate a project.'));
    }
  };

  const remove = async () => {
    setAction('delete');
    setError(null);
    const result = await api.deleteBackup(backup.name);
    setAction(null);
    if (result.ok) {
      onRemoved();
      return;
    }
    setError(failure(result, 'Could not delete this backup.'));
    setConfirmDelete(false);
  };

  const facts = backupFacts(backup);
  return (
    <div className="backup-card" data-backup={backup.name}>
      <div className="backup-card-head">
        <span className="backup-card-title" title={backup.name}>
          {backupTitle(backup)}
        </span>
        {members.length > 0 ? (
          <button type="button" className="project-card-members-btn" aria-expanded={membersOpen} onClick={() => setMembersOpen((o) => !o)}>
            {memberButtonText(members.length)}
          </button>
        ) : null}
        {membersOpen ? (
          <ul className="project-member-list">
            {members.map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
        ) : null}
      </div>
      {facts ? <div className="backup-facts">{facts}</div> : null}
      {backup.backupName || backup.projectName ? <div className="backup-file-name">{backup.name}</div> : null}
      {unusable ? (
        <div className="backup-problem backup-integrity--bad">{backup.problem}</div>
      ) : (
        <div className={`backup-integrity backup-integrity--${line.tone === 'good' ? 'ok' : line.tone}`}>{line.text}</div>
      )}
      {error && !prompt ? <div className="project-mgmt-error">{error}</div> : null}
      <div className="backup-actions">
        <button
          type="button"
          className="project-mgmt-new-btn"
          disabled={unusable || action !== null}
          onClick={() => {
            setPromptError(null);
            setPrompt(true);
          }}
        >
          {action === 'generate' ? 'Generating…' : 'Generate project'}
        </button>
        <button type="button" className="project-mgmt-new-btn" disabled={unusable || action !== null} onClick={() => void check()}>
          {action === 'check' ? 'Checking…' : 'Check integrity'}
        </button>
        {confirmDelete ? (
          <>
            <button type="button" className="project-mgmt-delete-cancel" disabled={action !== null} onClick={() => setConfirmDelete(false)}>
              Cancel
            </button>
            <button type="button" className="project-mgmt-new-btn project-delete-btn" disabled={action !== null} onClick={() => void remove()}>
              {action === 'delete' ? 'Deleting…' : 'Delete for good'}
            </button>
          </>
        ) : (
          <button type="button" className="project-mgmt-new-btn project-delete-btn" disabled={action !== null} onClick={() => setConfirmDelete(true)}>
            Delete
          </button>
        )}
      </div>
      {prompt ? (
        <NamePromptModal
          title="Generate a project"
          icon={iconPath('compressed')}
          label="Name the new project"
          hint="This creates a new project and leaves every existing one alone."
          confirmLabel="Generate project"
          defaultValue={backup.projectName ?? ''}
          busy={action === 'generate'}
          error={promptError}
          onConfirm={(name) => void generate(name)}
          onCancel={() => setPrompt(false)}
        />
      ) : null}
    </div>
  );
}

export function BackupsView({
  api,
  refreshToken,
  onProjectsChanged,
}: {
  api: ServerApiClient | null;
  refreshToken: number;
  onProjectsChanged: () => void;
}) {
  const [backups, setBackups] = useState<Backup[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [generated, setGenerated] = useState<string[] | null>(null);

  useEffect(() => {
    if (!api) return;
    let live = true;
    void api.getBackups().then((result) => {
      if (!live) return;
      if (!result.ok) {
        setError(failure(result, 'Could not load backups.'));
        return;
      }
      setError(null);
      const list = Array.isArray(result.backups) ? result.backups : [];
      setBackups(sortBackups(list.map(readBackup).filter((b): b is Backup => !!b)));
    });
    return () => {
      live = false;
    };
  }, [api, refreshToken]);

  if (!api) return null;
  return (
    <div className="backups-view">
      <h3>Backups</h3>
      <button type="button" className="project-mgmt-new-btn" disabled title="Unsupported yet">
        Upload a backup (Unsupported yet)
      </button>
      {error ? <div className="project-mgmt-error">{error}</div> : null}
      {!error && backups.length === 0 ? <div className="backups-empty">No backups yet. Create one from a project above.</div> : null}
      {backups.map((backup) => (
        <BackupCard
          key={backup.name}
          api={api}
          backup={backup}
          onRemoved={() => setBackups((list) => list.filter((b) => b.name !== backup.name))}
          onGenerated={(lines) => {
            onProjectsChanged();
            setGenerated(lines);
          }}
        />
      ))}
      {generated ? (
        <AppModal title="Project generated" icon={iconPath('compressed')} onClose={() => setGenerated(null)}>
          {generated.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </AppModal>
      ) : null}
    </div>
  );
}
