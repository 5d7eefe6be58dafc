import { expect, test } from 'vitest';
import { mergeDevices, readDevice, removalText, type ManagedDevice } from './deviceTexts';

const device = (over: Partial<ManagedDevice> = {}): ManagedDevice => ({
  deviceId: 'd1',
  name: 'old-laptop',
  hostname: 'host',
  owner: '@dev1',
  isCurrent: false,
  files: [],
  filesCheckedOut: 0,
  ...over,
});

test('removal texts', () => {
  expect(removalText(device({ filesCheckedOut: 2 }), '@lead')).toBe(
    '“old-laptop” will be removed from @dev1. Its 2 checked-out files will be checked in first.',
  );
  expect(removalText(device({ filesCheckedOut: 1 }), '@DEV1')).toBe(
    '“old-laptop” will be removed. Its 1 checked-out file will be checked in first.',
  );
  expect(removalText(device({ owner: '', isCurrent: true }), '@dev1')).toBe(
    '“old-laptop” will be removed. It has no files checked out. This is the device you are using — you will be disconnected.',
  );
});

test('an unchanged answer keeps the list; a changed one keeps the unchanged devices', () => {
  const files = [{ path: 'a.txt', projectId: 'p', projectName: 'Demo' }];
  const first = [device({ files, filesCheckedOut: 1 }), device({ deviceId: 'd2', name: 'desk' })];
  const same = first.map((d) => readDevice(JSON.parse(JSON.stringify(d)))!);
  expect(mergeDevices(first, same)).toBe(first);
  const changed = [device(), same[1]!];
  const merged = mergeDevices(first, changed);
  expect(merged).not.toBe(first);
  expect(merged[0]).toBe(changed[0]);
  expect(merged[1]).toBe(first[1]);
  expect(mergeDevices(first, [first[1]!, first[0]!])).not.toBe(first);
});
