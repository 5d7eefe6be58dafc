// Records and texts of the device management panel. No React here.
import { toHandle } from '../../shell/connection/handle';
import { plural, sameUser } from '../server/serverTexts';

export interface DeviceFile {
  path: string;
  projectId: string;
  projectName: string;
}

export interface ManagedDevice {
  deviceId: string;
  name: string;
  hostname: string;
  owner: string;
  isCurrent: boolean;
  files: DeviceFile[];
  filesCheckedOut: number;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function readDevice(raw: unknown): ManagedDevice | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.deviceId !== 'string') return null;
  const files: DeviceFile[] = [];
  if (Array.isArray(r.files)) {
    for (const f of r.files) {
      if (!f || typeof f !== 'object') continue;
      const file = f as Record<string, unknown>;
      if (typeof file.path !== 'string') continue;
      files.push({ path: file.path, projectId: text(file.projectId), projectName: text(file.projectName) });
    }
  }
  return {
    deviceId: r.deviceId,
    name: text(r.name),
    hostname: text(r.hostname),
    owner: text(r.owner),
    isCurrent: r.isCurrent === true,
    files,
    filesCheckedOut: typeof r.filesCheckedOut === 'number' ? r.filesCheckedOut : files.length,
  };
}

// A device is known by its owner and id together.
export function deviceKey(device: Pick<ManagedDevice, 'owner' | 'deviceId'>): string {
  return `${device.owner}:${device.deviceId}`;
}

export function filesToggleText(count: number): string {
  return `${plural(count, 'file')} checked out`;
}

export function removalText(device: ManagedDevice, signedInUser: string | null | undefined): string {
  let out = `“${device.name}” will be removed`;
  if (device.owner && !sameUser(device.owner, signedInUser)) out += ` from ${toHandle(device.owner)}`;
  out += '. ';
  out +=
    device.filesCheckedOut > 0
      ? `Its ${device.filesCheckedOut} checked-out file${device.filesCheckedOut === 1 ? '' : 's'} will be checked in first.`
      : 'It has no files checked out.';
  if (device.isCurrent) out += ' This is the device you are using — you will be disconnected.';
  return out;
}

function sameFiles(a: DeviceFile[], b: DeviceFile[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.path !== y.path || x.projectId !== y.projectId || x.projectName !== y.projectName) return false;
  }
  return true;
}

function sameDevice(a: ManagedDevice, b: ManagedDevice): boolean {
  return (
    a.deviceId === b.deviceId &&
    a.name === b.name &&
    a.hostname === b.hostname &&
    a.owner === b.owner &&
    a.isCurrent === b.isCurrent &&
    a.filesCheckedOut === b.filesCheckedOut &&
    sameFiles(a.files, b.files)
  );
}

// The new list with every unchanged device kept as the previous object, so its card does not
// render again; the previous list itself when nothing changed.
export function mergeDevices(previous: ManagedDevice[] | null, next: ManagedDevice[]): ManagedDevice[] {
  if (!previous) return next;
  const old = new Map(previous.map((d) => [deviceKey(d), d]));
  let changed = previous.length !== next.length;
  const merged = next.map((device, index) => {
    const before = old.get(deviceKey(device));
    if (before && sameDevice(before, device)) {
      if (previous[index] !== before) changed = true;
      return before;
    }
    changed = true;
    return device;
  });
  return changed ? merged : previous;
}
