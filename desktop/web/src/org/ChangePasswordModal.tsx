// Changing one's password. The three boxes live only in this component's state, so closing the
// modal forgets them; nothing here is stored or logged.
import { useEffect, useRef, useState } from 'react';
import { useConnection } from '../shell/connection';
import { AppModal } from '../shell/dialogs';
import { iconPath } from '../shell/icons';
import { passwordProblem } from './account';

export function ChangePasswordModal({ onClose }: { onClose: (changed: boolean) => void }) {
  const { changePassword } = useConnection();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    first.current?.focus();
  }, []);

  const submit = async () => {
    if (running.current) return;
    const problem = passwordProblem(next, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    running.current = true;
    setBusy(true);
    const result = await changePassword(current, next);
    running.current = false;
    setBusy(false);
    if (result.ok) onClose(true);
    else setError(result.error ?? 'Could not change the password.');
  };

  const box = (label: string, value: string, set: (v: string) => void, ref?: React.Ref<HTMLInputElement>) => (
    <label className="account-field">
      <span className="account-label">{label}</span>
      <input
        ref={ref}
        type="password"
        autoComplete="off"
        aria-label={label}
        value={value}
        onChange={(event) => {
          set(event.target.value);
          setError(null);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            void submit();
          }
        }}
      />
    </label>
  );

  return (
    <AppModal title="Change Password" icon={iconPath('account')} onClose={() => onClose(false)}>
      {box('Current password', current, setCurrent, first)}
      {box('New password', next, setNext)}
      {box('Confirm new password', confirm, setConfirm)}
      {error ? <div className="account-error">{error}</div> : null}
      <div className="account-footer">
        <button type="button" disabled={busy} onClick={() => void submit()}>
          {busy ? 'Changing…' : 'Change Password'}
        </button>
      </div>
    </AppModal>
  );
}
