import { expect, test } from 'vitest';
import { installFakeShell } from '../testing/fakeShell';
import { nativeBridge, readWorkspaceTree } from './bridge';
import { platformFromOs, revealLabelFor } from './platform';
import { startPage } from './start';

test('inside the desktop: pins are synced first, then the bridge is built and the native device id wins', async () => {
  localStorage.setItem('tsy-device-id-v1', 'stored');
  const shell = installFakeShell({
    pins_all: () => ({ 'h:1': 'FP' }),
    get_device_identity: () => ({ deviceId: 'native', deviceName: 'box' }),
  });
  const { bridge, deviceId } = await startPage();
  expect(bridge).not.toBeNull();
  expect(nativeBridge()).toBe(bridge);
  expect(deviceId).toBe('native');
  expect(shell.calls.map((c) => c.name)).toEqual(['pins_all', 'get_device_identity']);
  expect(JSON.parse(localStorage.getItem('tsy-server-pins-v1')!)).toEqual({ 'h:1': 'FP' });
});

test('in a plain browser: no bridge, a stored id, and the plain answers', async () => {
  localStorage.setItem('tsy-device-id-v1', 'stored');
  const { bridge, deviceId } = await startPage();
  expect(bridge).toBeNull();
  expect(deviceId).toBe('stored');
  expect(await readWorkspaceTree('/w')).toEqual({ ok: false, error: 'Browsing local folders requires the desktop app.' });
});

test.each([
  ['darwin', 'darwin', 'Show in Finder'],
  ['macOS', 'darwin', 'Show in Finder'],
  ['Windows_NT', 'win32', 'Show in Explorer'],
  ['win32', 'linux', 'Show in File Manager'],
  ['linux', 'linux', 'Show in File Manager'],
])('build system %s gives platform %s', (os, platform, label) => {
  expect(platformFromOs(os)).toBe(platform);
  expect(revealLabelFor(platformFromOs(os))).toBe(label);
});

test('a plain browser reveals with the generic label', () => {
  expect(revealLabelFor(null)).toBe('Show in File Manager');
});
