// The account modal: names, time zone, status, this device's name, the picture and the password.
import { useRef, useState } from 'react';
import { useConnection } from '../shell/connection';
import { AppModal, Avatar } from '../shell/dialogs';
import { iconPath } from '../shell/icons';
import { DISPLAY_NAME_MAX } from './account';
import { normalizeTimezone, systemTimezone } from './availability';
import { ChangePasswordModal } from './ChangePasswordModal';
import { preparePicture, PICTURE_ERROR } from './picture';
import { TimezoneSelect } from './TimezoneSelect';

export function AccountModal({ onClose }: { onClose: () => void }) {
  const { loggedIn, orgName, projectName, account, updateAccount, updateDeviceName, uploadAvatar } = useConnection();
  const [form, setForm] = useState(() => ({
    displayName: account?.displayName ?? '',
    timezone: account?.timezone || normalizeTimezone(systemTimezone('UTC')),
    status: account?.status ?? '',
    deviceName: account?.deviceName ?? '',
  }));
  const [picture, setPicture] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [passwordChanged, setPasswordChanged] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const running = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const passwordOpenRef = useRef(passwordOpen);
  passwordOpenRef.current = passwordOpen;

  const edit = (field: keyof typeof form, value: string) => {
    setForm((old) => ({ ...old, [field]: value }));
    setSaved(false);
    setError(null);
  };

  // The password modal above takes Escape and overlay presses for itself.
  const close = () => {
    if (!passwordOpenRef.current) onClose();
  };

  if (!loggedIn || !account) {
    return (
      <AppModal title="Account" icon={iconPath('account')} onClose={close}>
        <p className="account-signed-out">
          Accounts are organization-specific, and you aren't logged into an organization currently. Click the globe to log
          in, then come back here to set up your account.
        </p>
      </AppModal>
    );
  }

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      if (form.deviceName !== account.deviceName) {
        const renamed = await updateDeviceName(form.deviceName);
        if (!renamed.ok) {
          setError(renamed.error ?? 'Could not rename this device.');
          return;
        }
      }
      const updated = await updateAccount({ displayName: form.displayName, timezone: form.timezone, status: form.status });
      if (!updated.ok) {
        setError(updated.error ?? 'Could not save the account.');
        return;
      }
      if (picture) {
        const uploaded = await uploadAvatar(picture);
        if (!uploaded.ok) {
          setError(uploaded.error ?? 'Could not upload the picture.');
          return;
        }
        setPicture(null);
      }
      setSaved(true);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const pick = async (file: File | undefined) => {
    if (!file) return;
    try {
      setPicture(await preparePicture(file));
      setSaved(false);
      setError(null);
    } catch {
      setError(PICTURE_ERROR);
    }
  };

  const heading = `${orgName ?? ''}${projectName ? ` / ${projectName}` : ''} — ${account.username}`;
  const field = (label: string, input: React.ReactNode, hint?: string) => (
    <label className="account-field">
      <span className="account-label">{label}</span>
      {input}
      {hint ? <span className="account-hint">{hint}</span> : null}
    </label>
  );

  return (
    <AppModal
      title="Account"
      icon={iconPath('account')}
      onClose={close}
      overlay={
        passwordOpen ? (
          <ChangePasswordModal
            onClose={(changed) => {
              setPasswordOpen(false);
              setPasswordChanged(changed);
              if (changed) setSaved(false);
            }}
          />
        ) : null
      }
    >
      <div className="account-heading">{heading}</div>
      <div className="account-picture-row">
        {picture ? (
          <span className="account-avatar-preview user-avatar" style={{ width: 64, height: 64 }}>
            <img src={picture} alt="" width={64} height={64} />
          </span>
        ) : (
          <Avatar user={{ avatarUrl: account.avatarUrl }} size={64} className="account-avatar-preview" />
        )}
        <button type="button" onClick={() => fileInput.current?.click()}>
          Change Picture…
        </button>
        <button type="button" onClick={() => setPasswordOpen(true)}>
          Change Password…
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          aria-label="Picture file"
          style={{ display: 'none' }}
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = '';
            void pick(file);
          }}
        />
      </div>
      {field(
        'Username',
        <input type="text" readOnly value={account.username} />,
        "Usernames are set on the server when your account is created and can't be changed here.",
      )}
      {field(
        'Display Name',
        <input
          type="text"
          maxLength={DISPLAY_NAME_MAX}
          placeholder={account.username}
          value={form.displayName}
          onChange={(event) => edit('displayName', event.target.value.slice(0, DISPLAY_NAME_MAX))}
        />,
      )}
      {field(
        'Device Name',
        <input
          type="text"
          placeholder="e.g. macbook-air"
          value={form.deviceName}
          onChange={(event) => edit('deviceName', event.target.value)}
        />,
        'What this machine is called on this server. Each of your devices is its own workspace — a file checked out here can\'t be edited from your other devices.',
      )}
      {field('Timezone', <TimezoneSelect className="account-select" value={form.timezone} onChange={(zone) => edit('timezone', zone)} />)}
      {field(
        'Status',
        <input
          type="text"
          placeholder="What are you working on?"
          value={form.status}
          onChange={(event) => edit('status', event.target.value)}
        />,
      )}
      <div className="account-footer">
        {error ? (
          <span className="account-error">{error}</span>
        ) : saved ? (
          <span className="account-saved">Saved</span>
        ) : passwordChanged ? (
          <span className="account-saved">Password changed</span>
        ) : null}
        <button type="button" disabled={busy} onClick={() => void save()}>
          {busy ? 'Saving…' : 'Save Changes'}
        </button>
      </div>
    </AppModal>
  );
}
