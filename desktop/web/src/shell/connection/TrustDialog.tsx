// The first-contact trust decision and the identity-changed warning.
import { AppModal } from '../dialogs';
import { iconPath } from '../icons';
import type { CertInfo } from '../records';

export function TrustDialog({
  mode,
  host,
  cert,
  onAccept,
  onDecline,
  onForget,
}: {
  mode: 'trust' | 'mismatch';
  host: string;
  cert?: CertInfo | null;
  onAccept?: () => void;
  onDecline: () => void;
  onForget?: () => void;
}) {
  if (mode === 'mismatch') {
    return (
      <AppModal title="Server identity changed" icon={iconPath('circle_exclaim')} onClose={onDecline}>
        <p className="trust-text">
          <strong>{host}</strong> presented a different certificate than the one you trusted. This can mean the server
          was legitimately reinstalled — or that someone is intercepting the connection.
        </p>
        <p className="trust-text">
          <strong>Do not proceed until you know which.</strong> Confirm with the server admin. If the identity change is
          expected, forget the saved identity and go through first-connect trust again.
        </p>
        <div className="trust-actions">
          <button type="button" className="revision-pill-btn revision-pill-btn--primary" onClick={onDecline}>
            Close
          </button>
          <button type="button" className="revision-pill-btn revision-pill-btn--danger" onClick={onForget}>
            Forget saved identity…
          </button>
        </div>
      </AppModal>
    );
  }
  const fingerprint = cert?.fingerprint ?? '';
  return (
    <AppModal title="Trust this server?" icon={iconPath('fingerprint')} onClose={onDecline}>
      <p className="trust-text">
        First connection to <strong>{host}</strong>. Verify this fingerprint matches the one printed in the server&apos;s
        startup log before accepting:
      </p>
      <code className="trust-fingerprint">{fingerprint || 'unavailable'}</code>
      <div className="trust-details">
        {cert?.subject ?? ''} · valid {cert?.not_before ?? ''} → {cert?.not_after ?? ''}
      </div>
      <p className="trust-text">
        If it matches, this identity is remembered and every future connection is verified against it.
      </p>
      <div className="trust-actions">
        <button type="button" className="revision-pill-btn" onClick={onDecline}>
          Cancel
        </button>
        {/* Nothing the user could compare is trusted. */}
        <button
          type="button"
          className="revision-pill-btn revision-pill-btn--primary"
          disabled={!fingerprint}
          onClick={onAccept}
        >
          Trust and connect
        </button>
      </div>
    </AppModal>
  );
}
