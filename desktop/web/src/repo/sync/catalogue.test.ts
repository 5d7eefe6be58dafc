import { describe, expect, it } from 'vitest';
import { STATUS_CATALOGUE, folderDeleteDescriptor, statusDescriptor } from './catalogue';

const d = (status: string, detail: unknown = null) => statusDescriptor({ path: 'p', status, detail });

describe('statusDescriptor', () => {
  it('answers the catalogue entry for plain statuses and nothing for unknown ones', () => {
    expect(d('modified')).toEqual(STATUS_CATALOGUE.modified);
    expect(d('notAdded')).toMatchObject({ label: 'Not added', color: 'red', icon: 'assets/circle_add.svg' });
    expect(d('markedForDelete')).toMatchObject({ label: 'Marked for delete', icon: 'assets/delete.svg' });
    expect(d('ignored')).toBeNull();
    expect(d('toString')).toBeNull();
  });

  it.each([
    ['outdated with a head revision', 'outdated', { headRevision: 7, withChanges: false }, {
      title: 'Out of date — server has revision 7',
      text: expect.stringMatching(/^Someone submitted revision 7 of this file,/),
    }],
    ['outdated without one', 'outdated', { headRevision: null, withChanges: false }, {
      title: 'File is out of date',
      text: expect.stringMatching(/^Someone submitted a newer revision of this file,/),
    }],
    ['outdated with local changes', 'outdated', { headRevision: 7, withChanges: true }, {
      title: 'Out of date — server has revision 7',
      text: expect.stringMatching(/isn't based on the most recent version.*— revert either your copy or the server's —/),
    }],
    ['checked out and modified', 'checkedOutByMe', { modified: true }, { label: 'Checked out, Modified' }],
    ['checked out, unmodified', 'checkedOutByMe', { modified: false }, { label: 'Checked out' }],
    ['naming issue', 'namingIssue', { reason: 'trailing dot' }, {
      text: expect.stringMatching(/^You will not be able to submit this file because its name breaks a naming rule: trailing dot\. Different/),
    }],
    ['locked by a named user', 'lockedByOther', { holder: 'bob', holderDisplayName: 'Bob Example' }, {
      label: 'Checked out by Bob Example',
      title: 'File is checked out by Bob Example',
      text: expect.stringMatching(/^This file is checked out by Bob Example, so it is locked/),
    }],
    ['locked on my other device', 'lockedByMeElsewhere', { deviceName: 'Studio' }, {
      label: 'Checked out by you on Studio',
      title: 'File is checked out by you on Studio',
      text: expect.stringMatching(/your device “Studio”\. Locks are per-device — each device .* from “Studio”, or ask/),
    }],
  ])('%s', (_name, status, detail, expected) => {
    expect(d(status, detail)).toMatchObject(expected);
  });

  it('has the folder delete descriptor with the file entry look', () => {
    expect(folderDeleteDescriptor).toMatchObject({
      kind: 'markedForDelete',
      label: 'Marked for delete',
      title: 'Folder has been marked for delete',
      color: 'red',
    });
  });
});
