// The "devices" panel: the devices the server lets the viewer see, their checked-out files with a
// forced check-in, and removal. Polled every 20 s while shown.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { useConnection } from '../../shell/connection';
import { toHandle } from '../../shell/connection/handle';
import { ConfirmDialog } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import { VirtualList } from '../../shell/VirtualList';
import { deviceKey, filesToggleText, mergeDevices, readDevice, removalText, type DeviceFile, type ManagedDevice } from './deviceTexts';

export const DEVICE_POLL_MS = 20_000;
const ROW_HEIGHT = 26;
const VISIBLE_ROWS = 12;

interface DeviceCardProps {
  device: ManagedDevice;
  showOwner: boolean;
  open: boolean;
  busy: boolean;
  onToggle: (key: string) => void;
  onCheckin: (device: ManagedDevice, file: DeviceFile) => void;
  onRemove: (device: ManagedDevice) => void;
}

const DeviceCard = memo(function DeviceCard({ device, showOwner, open, busy, onToggle, onCheckin, onRemove }: DeviceCardProps) {
  const count = device.files.length;
  return (
    <div className="device-card" data-device={deviceKey(device)}>
      <button
        type="button"
        className="device-remove-btn"
        aria-label={`Delete ${device.name}`}
        title="Remove this device"
        disabled={busy}
        onClick={() => onRemove(device)}
      >
        <img src={iconPath('close')} alt="" />
      </button>
      <div className="device-name">
        {device.name}
        {device.isCurrent ? <span className="device-badge">this device</span> : null}
        {showOwner && device.owner ? <span className="device-owner">owned by {toHandle(device.owner)}</span> : null}
      </div>
      <div className="device-hostname">{device.hostname}</div>
      {count > 0 ? (
        <>
          <button type="button" className="device-files-toggle" aria-expanded={open} onClick={() => onToggle(deviceKey(device))}>
            <img src={iconPath(open ? 'arrow_down' : 'arrow_right')} alt="" />
            {filesToggleText(count)}
          </button>
          {open ? (
            <VirtualList
              className="device-files"
              count={count}
              rowHeight={ROW_HEIGHT}
              maxVisible={VISIBLE_ROWS}
              renderRow={(index) => {
                const file = device.files[index]!;
                return (
                  <div className="device-file-row" role="listitem">
                    <img src={iconPath('file')} alt="" />
                    <span className="device-file-path" title={file.path}>
                      {file.path}
                    </span>
                    <span className="device-file-project">{file.projectName}</span>
                    <button
                      type="button"
                      className="device-checkin-btn"
                      aria-label={`Check in ${file.path}`}
                      title="Force check in"
                      disabled={busy}
                      onClick={() => onCheckin(device, file)}
                    >
                      <img src={iconPath('submit')} alt="" />
                      Force check in
                    </button>
                  </div>
                );
              }}
            />
          ) : null}
        </>
      ) : (
        <div className="device-no-files">No files checked out</div>
      )}
    </div>
  );
});

export function DeviceManagement({ api, username }: { api: ServerApiClient | null; username: string | null | undefined }) {
  const [devices, setDevices] = useState<ManagedDevice[] | null>(null);
  const [admin, setAdmin] = useState(false);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [removing, setRemoving] = useState<ManagedDevice | null>(null);
  const newest = useRef(0);

  // Only the newest request's answer is applied: an older poll arriving late would bring back a
  // file that a check-in has just released.
  const load = useCallback(async () => {
    if (!api) return;
    const ticket = ++newest.current;
    const result = await api.getDevices();
    if (ticket !== newest.current) return;
    if (!result.ok || !Array.isArray(result.devices)) {
      setFailed(true);
      return;
    }
    const next = result.devices.map(readDevice).filter((d): d is ManagedDevice => !!d);
    setFailed(false);
    setAdmin(result.admin === true);
    setDevices((previous) => mergeDevices(previous, next));
  }, [api]);

  useEffect(() => {
    if (!api) return;
    void load();
    const timer = setInterval(() => void load(), DEVICE_POLL_MS);
    return () => clearInterval(timer);
  }, [api, load]);

  const onToggle = useCallback((key: string) => {
    setOpen((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);

  const onCheckin = useCallback(
    (device: ManagedDevice, file: DeviceFile) => {
      if (!api) return;
      setBusy(true);
      void api
        .checkinDeviceFile({ deviceId: device.deviceId, projectId: file.projectId, path: file.path })
        .then(load)
        .then(() => setBusy(false));
    },
    [api, load],
  );

  const onRemove = useCallback((device: ManagedDevice) => setRemoving(device), []);

  const confirmRemoval = async () => {
    const device = removing;
    setRemoving(null);
    if (!api || !device) return;
    setBusy(true);
    await api.removeDevice(device.deviceId);
    await load();
    setBusy(false);
  };

  if (!api) return <div className="device-list-empty">Connect to a server to manage devices.</div>;
  if (failed) {
    return (
      <div className="device-list-error">
        Couldn’t load devices.
        <button type="button" className="user-card-btn" onClick={() => void load()}>
          <img src={iconPath('refresh')} alt="" />
          Retry
        </button>
      </div>
    );
  }
  if (!devices) return <div className="device-list-empty">Loading devices…</div>;
  return (
    <div className="device-list">
      {devices.length === 0 ? <div className="device-list-empty">No devices registered.</div> : null}
      {devices.map((device) => (
        <DeviceCard
          key={deviceKey(device)}
          device={device}
          showOwner={admin}
          open={open.has(deviceKey(device))}
          busy={busy}
          onToggle={onToggle}
          onCheckin={onCheckin}
          onRemove={onRemove}
        />
      ))}
      {removing ? (
        <ConfirmDialog
          title="Remove this device?"
          text={removalText(removing, username)}
          confirmLabel="Remove device"
          onCancel={() => setRemoving(null)}
          onConfirm={() => void confirmRemoval()}
        />
      ) : null}
    </div>
  );
}

export function DeviceManagementPanel() {
  const { api, account } = useConnection();
  return <DeviceManagement api={api} username={account?.username} />;
}
