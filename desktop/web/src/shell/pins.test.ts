import { expect, test } from 'vitest';
import { flush, installFakeShell } from '../testing/fakeShell';
import { getPin, hostKey, removePin, setPin, syncPinsFromNative } from './pins';

const PINS = 'tsy-server-pins-v1';

test.each([
  ['  https://Build-Host:9000/api/server  ', 'Build-Host:9000'],
  ['http://10.0.0.5:8443', '10.0.0.5:8443'],
  ['HTTPS://host', 'HTTPS:'],
  ['host.example/a/b', 'host.example'],
  ['', ''],
  [null, ''],
])('host key of %j is %j', (address, key) => {
  expect(hostKey(address)).toBe(key);
});

test('setPin and removePin keep the mirror and tell the native store without waiting', async () => {
  const shell = installFakeShell({ pins_set: () => Promise.reject('disk full'), pins_remove: () => null });
  setPin('https://Host:8443/x', 'AA:BB');
  expect(JSON.parse(localStorage.getItem(PINS)!)).toEqual({ 'Host:8443': 'AA:BB' });
  expect(getPin('https://Host:8443/api/files')).toBe('AA:BB');
  expect(getPin('https://host:8443')).toBeNull();
  removePin('Host:8443');
  expect(JSON.parse(localStorage.getItem(PINS)!)).toEqual({});
  await flush();
  expect(shell.invoked('pins_set')).toEqual([{ host: 'Host:8443', fingerprint: 'AA:BB' }]);
  expect(shell.invoked('pins_remove')).toEqual([{ host: 'Host:8443' }]);
});

test('a pin stored under "__proto__" is an ordinary entry', () => {
  setPin('__proto__', 'FP');
  expect(getPin('__proto__')).toBe('FP');
  expect(getPin('toString')).toBeNull();
});

test('a non-empty native pin store replaces the mirror', async () => {
  localStorage.setItem(PINS, JSON.stringify({ old: 'X' }));
  const shell = installFakeShell({ pins_all: () => ({ 'a:1': 'F1', 'b:2': 'F2' }) });
  await syncPinsFromNative(shell.invoke);
  expect(JSON.parse(localStorage.getItem(PINS)!)).toEqual({ 'a:1': 'F1', 'b:2': 'F2' });
  expect(shell.invoked('pins_set')).toEqual([]);
});

test('an empty native pin store is seeded with the one local pin', async () => {
  localStorage.setItem(PINS, JSON.stringify({ 'h:1': 'FP' }));
  const shell = installFakeShell({ pins_all: () => ({}), pins_set: () => null });
  await syncPinsFromNative(shell.invoke);
  expect(shell.invoked('pins_set')).toEqual([{ host: 'h:1', fingerprint: 'FP' }]);
  expect(JSON.parse(localStorage.getItem(PINS)!)).toEqual({ 'h:1': 'FP' });
});

test('a rejecting pins_all changes nothing and pushes nothing', async () => {
  localStorage.setItem(PINS, JSON.stringify({ 'h:1': 'FP' }));
  const shell = installFakeShell({ pins_all: () => Promise.reject('broken') });
  await syncPinsFromNative(shell.invoke);
  expect(localStorage.getItem(PINS)).toBe(JSON.stringify({ 'h:1': 'FP' }));
  expect(shell.invoked('pins_set')).toEqual([]);
});
