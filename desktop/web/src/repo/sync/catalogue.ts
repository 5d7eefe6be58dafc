// The status catalogue: how each status the native computation reports looks in the trees, and
// the explanation shown when the user asks about it. `statusDescriptor` refines an entry with the
// facts its `detail` carries (head revision, holder, device, naming rule).
import type { StatusColor } from '../../shell/dialogs/StatusIcon';

export type StatusKey =
  | 'modified'
  | 'outdated'
  | 'checkedOutByMe'
  | 'notAdded'
  | 'markedForAdd'
  | 'namingIssue'
  | 'lockedByOther'
  | 'lockedByMeElsewhere'
  | 'markedForDelete';

// One file's status as the native computation answers it.
export interface StatusEntry {
  path: string;
  status: string;
  detail: unknown;
}

export interface StatusDescriptor {
  kind: StatusKey;
  icon: string;
  color: StatusColor;
  label: string;
  title: string;
  text: string;
}

const EXCLAIM = 'assets/circle_exclaim.svg';
const CHECK = 'assets/circle_check.svg';
const ADD = 'assets/circle_add.svg';
const LOCKED = 'assets/locked_individual.svg';
const DELETE = 'assets/delete.svg';

const outdatedText = (revision: number | null) =>
  `Someone submitted ${revision === null ? 'a newer revision' : `revision ${revision}`} of this file, so the copy ` +
  'in your workspace is no longer the newest version. Pull latest to download the new version before working with it.';

const OUTDATED_WITH_CHANGES =
  'This file has changes and it isn\'t based on the most recent version of this file. This may have happened by ' +
  'working on the file without checking it out, and a change has been made to the original since. You will need ' +
  'to resolve this — revert either your copy or the server\'s — before you will be able to submit.';

const namingText = (reason: string) =>
  `You will not be able to submit this file because its name breaks a naming rule: ${reason}. ` +
  'Different operating systems (Windows, macOS, Linux) allow different names, and this one would fail on at least ' +
  'one of them. Rename the file, then add and submit it.';

const lockedText = (holder: string) =>
  `This file is checked out by ${holder}, so it is locked: you cannot check it out or submit changes to it until ` +
  'they release it. If the lock is stale, a server admin can force-unlock it.';

const elsewhereText = (device: string) =>
  `You checked this file out on your device “${device}”. Locks are per-device — each device is its own workspace ` +
  `— so this device cannot edit or submit the file. Release or submit it from “${device}”, or ask a server admin ` +
  'to force-unlock it.';

export const STATUS_CATALOGUE: Readonly<Record<StatusKey, StatusDescriptor>> = {
  modified: {
    kind: 'modified',
    icon: EXCLAIM,
    color: 'orange',
    label: 'Modified',
    title: 'File has changes',
    text:
      'This file has changes but is not checked out: its contents no longer match the version it was based on. ' +
      'Check the file out to lock it and keep working on it, or pull latest to replace it with the server version.',
  },
  outdated: {
    kind: 'outdated',
    icon: EXCLAIM,
    color: 'red',
    label: 'Outdated',
    title: 'File is out of date',
    text: outdatedText(null),
  },
  checkedOutByMe: {
    kind: 'checkedOutByMe',
    icon: CHECK,
    color: 'pale-green',
    label: 'Checked out',
    title: 'File is checked out to you',
    text:
      'You hold the lock on this file, so it is writable here and nobody else can submit changes to it. You can ' +
      'either revert it to restore it to how it was before you checked it out, or submit it in your next ' +
      'changelist or on its own.',
  },
  notAdded: {
    kind: 'notAdded',
    icon: ADD,
    color: 'red',
    label: 'Not added',
    title: 'File has not been added to the server yet',
    text:
      'This file only exists in your workspace — the server does not know about it. Click the Add New button to ' +
      'mark it for add, then submit it to create it on the server.',
  },
  markedForAdd: {
    kind: 'markedForAdd',
    icon: ADD,
    color: 'pale-green',
    label: 'Marked for add',
    title: 'File has been marked for add',
    text:
      'This file is in your changelist as a new file. It will be uploaded to the server when you submit. Click the ' +
      'Don\'t Add button if you no longer want to add it.',
  },
  namingIssue: {
    kind: 'namingIssue',
    icon: EXCLAIM,
    color: 'orange',
    label: 'Naming issue',
    title: 'File name breaks a naming rule',
    text: namingText('the name is not portable'),
  },
  lockedByOther: {
    kind: 'lockedByOther',
    icon: LOCKED,
    color: 'orange',
    label: 'Checked out by',
    title: 'File is checked out',
    text: lockedText('another user'),
  },
  lockedByMeElsewhere: {
    kind: 'lockedByMeElsewhere',
    icon: LOCKED,
    color: 'orange',
    label: 'Checked out by you on',
    title: 'File is checked out on another device',
    text: elsewhereText('another device'),
  },
  markedForDelete: {
    kind: 'markedForDelete',
    icon: DELETE,
    color: 'red',
    label: 'Marked for delete',
    title: 'File has been marked for delete',
    text:
      'This file is in your changelist as a delete: when you submit, it will be removed from the repository. Its ' +
      'local copy has already been removed from your drive — the struck-through row just shows where it was. ' +
      'Revert it to restore the file and cancel the delete.',
  },
};

export const folderDeleteDescriptor: StatusDescriptor = {
  ...STATUS_CATALOGUE.markedForDelete,
  title: 'Folder has been marked for delete',
  text:
    'This folder is in your changelist as a delete: it and everything inside it will be removed from the ' +
    'repository when you submit. The local copies have already been removed from your drive. Revert it to ' +
    'restore the folder and cancel the delete.',
};

function isStatusKey(status: string): status is StatusKey {
  return Object.prototype.hasOwnProperty.call(STATUS_CATALOGUE, status);
}

function field(detail: unknown, key: string): unknown {
  return detail && typeof detail === 'object' ? (detail as Record<string, unknown>)[key] : undefined;
}

function text(detail: unknown, key: string): string | null {
  const value = field(detail, key);
  return typeof value === 'string' && value !== '' ? value : null;
}

// The descriptor of one status entry, or null for a status outside the catalogue.
export function statusDescriptor(entry: StatusEntry): StatusDescriptor | null {
  if (!isStatusKey(entry.status)) return null;
  const base = STATUS_CATALOGUE[entry.status];
  const { detail } = entry;
  switch (base.kind) {
    case 'outdated': {
      const head = field(detail, 'headRevision');
      const revision = typeof head === 'number' && Number.isFinite(head) ? head : null;
      return {
        ...base,
        title: revision === null ? base.title : `Out of date — server has revision ${revision}`,
        text: field(detail, 'withChanges') === true ? OUTDATED_WITH_CHANGES : outdatedText(revision),
      };
    }
    case 'checkedOutByMe':
      return field(detail, 'modified') === true ? { ...base, label: 'Checked out, Modified' } : base;
    case 'namingIssue': {
      const reason = text(detail, 'reason');
      return reason === null ? base : { ...base, text: namingText(reason) };
    }
    case 'lockedByOther': {
      const name = text(detail, 'holderDisplayName') ?? text(detail, 'holder');
      if (name === null) return base;
      return {
        ...base,
        label: `Checked out by ${name}`,
        title: `File is checked out by ${name}`,
        text: lockedText(name),
      };
    }
    case 'lockedByMeElsewhere': {
      const device = text(detail, 'deviceName');
      if (device === null) return base;
      return {
        ...base,
        label: `Checked out by you on ${device}`,
        title: `File is checked out by you on ${device}`,
        text: elsewhereText(device),
      };
    }
    default:
      return base;
  }
}
