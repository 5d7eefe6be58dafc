// Freeing a device slot when the account has reached its device limit.
import { useState } from 'react';
import { AppModal } from '../dialogs';
import { iconPath } from '../icons';
import { useConnection } from './context';
import { plural } from './handle';

export function DeviceLimitDialog() {
  const { deviceLimit, removeLimitDevice, finishDeviceLogin, cancelDeviceLogin } = useConnection();
  const [busy, setBusy] = useState(false);
  if (!deviceLimit) return null;
  const { devices, maxDevices } = deviceLimit;
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };
  const canFinish = devices.length < maxDevices && !busy;
  return (
    <AppModal title="Device limit reached" icon={iconPath('account')} onClose={cancelDeviceLogin}>
      <p className="device-limit-text">
        Your account is signed in on the maximum of {plural(maxDevices, 'device')}. Remove one to make room for this
        device, then click Done. Anything a removed device had checked out is automatically checked back in.
      </p>
      <div className="device-limit-list">
        {devices.length === 0 ? (
          <div className="device-limit-empty">No devices to remove.</div>
        ) : (
          devices.map((device) => {
            const files = typeof device.filesCheckedOut === 'number' ? device.filesCheckedOut : 0;
            const name = typeof device.name === 'string' ? device.name : '';
            return (
              <div className="device-limit-row" key={device.deviceId}>
                <div className="device-limit-name">{name}</div>
                <div className="device-limit-host">{typeof device.hostname === 'string' ? device.hostname : ''}</div>
                <div className={`device-limit-checkouts${files > 0 ? ' device-limit-checkouts--some' : ''}`}>
                  {files > 0 ? `${plural(files, 'file')} checked out` : 'No files checked out'}
                </div>
                <button
                  type="button"
                  className="device-limit-remove"
                  aria-label={`Remove ${name}`}
                  title={`Remove ${name}`}
                  disabled={busy}
                  onClick={() => void run(() => removeLimitDevice(device.deviceId))}
                >
                  <img src={iconPath('close')} alt="" />
                </button>
              </div>
            );
          })
        )}
      </div>
      <div className="trust-actions">
        <button
          type="button"
          className="revision-pill-btn revision-pill-btn--primary"
          disabled={!canFinish}
          title={canFinish ? undefined : `Remove a device to get below ${maxDevices}.`}
          onClick={() => void run(finishDeviceLogin)}
        >
          Done
        </button>
      </div>
    </AppModal>
  );
}
