// The status descriptors the trees show, refined by each entry's detail.
import { describe, expect, it } from 'vitest';
import { folderDeleteDescriptor, statusDescriptor } from '../sync';

const d = (status: string, detail: unknown = null) => statusDescriptor({ path: 'a.txt', status, detail });

describe('statusDescriptor', () => {
  it.each([
    ['modified', null, { label: 'Modified', title: 'File has changes', color: 'orange', icon: 'assets/circle_exclaim.svg' }],
    ['outdated', null, { label: 'Outdated', title: 'File is out of date', color: 'red' }],
    ['outdated', { headRevision: 7 }, { title: 'Out of date — server has revision 7' }],
    ['checkedOutByMe', { modified: false }, { label: 'Checked out', color: 'pale-green', icon: 'assets/circle_check.svg' }],
    ['checkedOutByMe', { modified: true }, { label: 'Checked out, Modified' }],
    ['notAdded', null, { label: 'Not added', color: 'red', icon: 'assets/circle_add.svg' }],
    ['markedForAdd', null, { label: 'Marked for add', color: 'pale-green' }],
    ['namingIssue', { reason: 'reserved name' }, { label: 'Naming issue', title: 'File name breaks a naming rule' }],
    ['lockedByOther', { holderDisplayName: 'Mia Wong' }, { label: 'Checked out by Mia Wong', title: 'File is checked out by Mia Wong', icon: 'assets/locked_individual.svg' }],
    ['lockedByMeElsewhere', { deviceName: 'Laptop' }, { label: 'Checked out by you on Laptop', title: 'File is checked out by you on Laptop' }],
    ['markedForDelete', null, { label: 'Marked for delete', color: 'red', icon: 'assets/delete.svg' }],
  ])('%s %j', (status, detail, expected) => {
    expect(d(status, detail)).toMatchObject({ kind: status, ...expected });
  });

  it('explanations carry the detail, with typographic quotes and em dashes', () => {
    expect(d('outdated', { headRevision: 7 })?.text).toBe(
      'Someone submitted revision 7 of this file, so the copy in your workspace is no longer the newest version. Pull latest to download the new version before working with it.',
    );
    expect(d('outdated')?.text).toContain('Someone submitted a newer revision of this file');
    expect(d('outdated', { headRevision: 7, withChanges: true })?.text).toContain('revert either your copy or the server\'s — before');
    expect(d('namingIssue', { reason: 'reserved name' })?.text).toBe(
      'You will not be able to submit this file because its name breaks a naming rule: reserved name. Different operating systems (Windows, macOS, Linux) allow different names, and this one would fail on at least one of them. Rename the file, then add and submit it.',
    );
    expect(d('lockedByOther', { holderDisplayName: 'Mia Wong' })?.text).toBe(
      'This file is checked out by Mia Wong, so it is locked: you cannot check it out or submit changes to it until they release it. If the lock is stale, a server admin can force-unlock it.',
    );
    expect(d('lockedByMeElsewhere', { deviceName: 'Laptop' })?.text).toBe(
      'You checked this file out on your device “Laptop”. Locks are per-device — each device is its own workspace — so this device cannot edit or submit the file. Release or submit it from “Laptop”, or ask a server admin to force-unlock it.',
    );
    expect(d('notAdded')?.text).toContain('only exists in your workspace — the server');
    expect(d('markedForDelete')?.text).toContain('removed from your drive — the struck-through row');
  });

  it('a status outside the catalogue has none; the folder delete keeps the file look', () => {
    expect(d('toString')).toBeNull();
    expect(d('unknown')).toBeNull();
    expect(folderDeleteDescriptor).toMatchObject({ kind: 'markedForDelete', label: 'Marked for delete', title: 'Folder has been marked for delete' });
  });
});
