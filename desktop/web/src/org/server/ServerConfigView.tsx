// The server configuration form of the administration tab: loads the whole configuration, edits
// it in place and sends it back whole.
import { useEffect, useState, type ReactNode } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { TimezoneSelect } from '../TimezoneSelect';
import { failure, saveNote, type Dict } from './serverTexts';

type Control = 'text' | 'number' | 'check' | 'zone' | 'scope' | 'bind' | 'transport';

interface Field {
  key: string;
  label: string;
  control: Control;
}

const FIELDSETS: { title: string; fields: Field[] }[] = [
  {
    title: 'Identity',
    fields: [
      { key: 'name', label: 'Organization name', control: 'text' },
      { key: 'timezone', label: 'Timezone', control: 'zone' },
    ],
  },
  {
    title: 'Network',
    fields: [
      { key: 'port', label: 'Client port', control: 'number' },
      { key: 'bind_address', label: 'Bind address', control: 'bind' },
      { key: 'disable_tls', label: 'Transport', control: 'transport' },
    ],
  },
  {
    title: 'Organization',
    fields: [
      {
        key: 'enable_organization',
        label: 'Enable organization features (availability, shared builds, team activity)',
        control: 'check',
      },
      { key: 'enable_web_portal', label: 'Allow connection to organization features through a browser', control: 'check' },
    ],
  },
  {
    title: 'Limits',
    fields: [
      { key: 'max_devices_per_user', label: 'Max devices per user', control: 'number' },
      { key: 'online_window_seconds', label: 'Online window (seconds)', control: 'number' },
    ],
  },
  {
    title: 'Scope',
    fields: [
      { key: 'members_scope', label: 'Members list scope', control: 'scope' },
      { key: 'availability_scope', label: 'Availability scope', control: 'scope' },
    ],
  },
  {
    title: 'Naming',
    fields: [
      { key: 'enforce_safe_naming', label: 'Enforce cross-OS-safe file names', control: 'check' },
      { key: 'require_descriptions', label: 'Require descriptions', control: 'check' },
      { key: 'staging_max_age_days', label: 'Staging max age (days)', control: 'number' },
    ],
  },
  { title: 'Invite codes', fields: [{ key: 'disable_invite_codes', label: 'Disable project invite codes', control: 'check' }] },
];

const FIXED_TIP = 'Set in serverconfig.conf';
const SHUTDOWN_QUESTION =
  'The server will shutdown. It will only automatically restart if you have a configuration or process to do so.';

function seconds(value: unknown): string {
  return typeof value === 'number' && value > 0 ? `${value}s` : 'none';
}

function FixedField({ label, value }: { label: string; value: string }) {
  return (
    <label className="server-config-field">
      <span>{label}</span>
      <input type="text" aria-label={label} value={value} readOnly disabled title={FIXED_TIP} />
    </label>
  );
}

function Fieldset({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="server-config-fieldset">
      <legend className="server-config-legend">{title}</legend>
      {children}
    </fieldset>
  );
}

export interface ServerConfigFormProps {
  api: ServerApiClient | null;
  logout: () => unknown;
}

export function ServerConfigForm({ api, logout }: ServerConfigFormProps) {
  const [config, setConfig] = useState<Dict | null>(null);
  const [owner, setOwner] = useState('');
  const [readOnly, setReadOnly] = useState<Dict | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState<'save' | 'shutdown' | null>(null);

  useEffect(() => {
    if (!api) return;
    let live = true;
    void api.getAdminConfig().then((result) => {
      if (!live) return;
      if (!result.ok || !result.config || typeof result.config !== 'object') {
        setLoadError(failure(result, 'Could not load server config.'));
        return;
      }
      setConfig({ ...(result.config as Dict) });
      setOwner(typeof result.owner === 'string' ? result.owner : '');
      setReadOnly(result.readOnly && typeof result.readOnly === 'object' ? (result.readOnly as Dict) : null);
    });
    return () => {
      live = false;
    };
  }, [api]);

  if (!config) {
    return <div className="server-config">{loadError ? <div className="server-config-error">{loadError}</div> : 'Loading…'}</div>;
  }

  const change = (key: string, value: unknown) => {
    setConfig((current) => ({ ...current, [key]: value }));
    setNote(null);
  };

  const organizationOff = config.enable_organization !== true;

  const control = (field: Field): ReactNode => {
    const value = config[field.key];
    switch (field.control) {
      case 'text':
        return (
          <input type="text" aria-label={field.label} value={typeof value === 'string' ? value : ''} onChange={(e) => change(field.key, e.target.value)} />
        );
      case 'number':
        return (
          <input
            type="number"
            aria-label={field.label}
            min={0}
            step={1}
            value={typeof value === 'number' ? value : ''}
            onChange={(e) => {
              const n = e.target.value === '' ? 0 : Number(e.target.value);
              change(field.key, Number.isFinite(n) ? n : 0);
            }}
          />
        );
      case 'check': {
        const blocked = field.key === 'enable_web_portal' && organizationOff;
        return (
          <input
            type="checkbox"
            aria-label={field.label}
            checked={blocked ? false : value === true}
            disabled={blocked}
            onChange={(e) => {
              if (!blocked) change(field.key, e.target.checked);
            }}
          />
        );
      }
      case 'zone':
        return <TimezoneSelect label={field.label} value={typeof value === 'string' ? value : ''} onChange={(zone) => change(field.key, zone)} />;
      case 'scope':
        return (
          <select aria-label={field.label} value={typeof value === 'string' ? value : ''} onChange={(e) => change(field.key, e.target.value)}>
            <option value="project">Project</option>
            <option value="org">Org</option>
          </select>
        );
      default:
        return null;
    }
  };

  const row = (field: Field): ReactNode => {
    if (field.control === 'bind' || field.control === 'transport') {
      if (!readOnly) return null;
      const shown =
        field.control === 'bind'
          ? typeof readOnly.bind_address === 'string' && readOnly.bind_address !== ''
            ? readOnly.bind_address
            : 'every interface'
          : readOnly.disable_tls === true
            ? 'Plaintext — TLS off'
            : 'TLS';
      return <FixedField key={field.key} label={field.label} value={shown} />;
    }
    const blocked = field.key === 'enable_web_portal' && organizationOff;
    return (
      <label
        key={field.key}
        className={`server-config-field${blocked ? ' server-config-field--blocked' : ''}`}
        title={blocked ? 'Turn on organization features to use this.' : undefined}
      >
        <span>{field.label}</span>
        {control(field)}
      </label>
    );
  };

  const save = async () => {
    if (!api || busy !== null) return;
    setBusy('save');
    setError(null);
    setNote(null);
    const result = await api.saveAdminConfig(config);
    setBusy(null);
    if (result.ok) setNote(saveNote(result.deferred));
    else setError(failure(result, 'Save failed.'));
  };

  const shutdown = async () => {
    if (!api || busy !== null) return;
    if (!window.confirm(SHUTDOWN_QUESTION)) return;
    setBusy('shutdown');
    setError(null);
    const result = await api.shutdownServer();
    setBusy(null);
    if (result.ok) void logout();
    else setError(failure(result, 'Shutdown failed.'));
  };

  return (
    <div className="server-config">
      <h3 className="server-config-title">Server Config</h3>
      {FIELDSETS.map((set) => (
        <Fieldset key={set.title} title={set.title}>
          {set.fields.map(row)}
        </Fieldset>
      ))}
      {readOnly ? (
        <Fieldset title="Connection backstops">
          <FixedField label="Max connections" value={String(readOnly.max_connections ?? '')} />
          <FixedField label="TLS handshake timeout" value={seconds(readOnly.handshake_timeout_seconds)} />
          <FixedField label="Connection timeout" value={seconds(readOnly.connection_timeout_seconds)} />
        </Fieldset>
      ) : null}
      <Fieldset title="Server owner">
        <FixedField label="Server owner" value={owner} />
        <label className="server-config-field">
          <span>Hide owner account from user list</span>
          <input
            type="checkbox"
            aria-label="Hide owner account from user list"
            checked={config.hide_owner === true}
            onChange={(e) => change('hide_owner', e.target.checked)}
          />
        </label>
      </Fieldset>
      {error ? <div className="server-config-error">{error}</div> : null}
      <div className="server-config-actions">
        <button type="button" className="project-mgmt-new-btn" disabled={busy !== null} onClick={() => void save()}>
          {busy === 'save' ? 'Saving…' : 'Save'}
        </button>
        <button type="button" className="project-mgmt-new-btn server-shutdown-btn" disabled={busy !== null} onClick={() => void shutdown()}>
          Shutdown Server
        </button>
        {note ? <span className="server-config-note">{note}</span> : null}
      </div>
    </div>
  );
}
