import { expect, test, vi } from 'vitest';
import { installFakeShell } from '../testing/fakeShell';
import { resolveDeviceId, UNKNOWN_DEVICE_ID } from './deviceId';

const KEY = 'tsy-device-id-v1';

test('the native identity wins over the stored id and replaces it', async () => {
  localStorage.setItem(KEY, 'stored-id');
  const shell = installFakeShell({ get_device_identity: () => ({ deviceId: 'native-id', deviceName: 'box' }) });
  expect(await resolveDeviceId(shell.invoke)).toBe('native-id');
  expect(shell.invoked('get_device_identity')).toEqual([{ fallbackId: 'stored-id', fallbackName: null }]);
  expect(localStorage.getItem(KEY)).toBe('native-id');
});

test('a failing identity command keeps the stored id', async () => {
  localStorage.setItem(KEY, 'stored-id');
  const shell = installFakeShell({ get_device_identity: () => Promise.reject('newer format') });
  expect(await resolveDeviceId(shell.invoke)).toBe('stored-id');
});

test('a plain browser without a stored id makes a version-4 UUID and keeps it', async () => {
  const id = await resolveDeviceId(null);
  expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(localStorage.getItem(KEY)).toBe(id);
  expect(await resolveDeviceId(null)).toBe(id);
});

test('without storage or a generator the id is "device-unknown"', async () => {
  vi.spyOn(globalThis.crypto, 'randomUUID').mockImplementation(() => {
    throw new Error('no generator');
  });
  expect(await resolveDeviceId(null)).toBe(UNKNOWN_DEVICE_ID);
});

test('without usable storage the id is "device-unknown" at every start, not a new one', async () => {
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('storage is full', 'QuotaExceededError');
  });
  expect(await resolveDeviceId(null)).toBe(UNKNOWN_DEVICE_ID);
  expect(await resolveDeviceId(null)).toBe(UNKNOWN_DEVICE_ID);
});
