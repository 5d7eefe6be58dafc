import { expect, test } from 'vitest';
import { isCompatibleVersion, versionMessage } from './version';

test.each([
  ['0.3.0', '0.3.7', true],
  ['0.3.0', '0.4.0', false],
  ['0.3.0', '0.2.9', false],
  ['0.3.0', '1.0.0', false],
  ['0.3.0', '0.3', true],
  ['0.3.0', '0.3-rc', false],
  ['0.3.0', ' 0.3.1 ', true],
  ['0.3.0', '', false],
  ['1.2.0', '1.9.1', true],
  ['1.2.0', '2.0', false],
])('client %s and server %j: compatible %s', (client, server, compatible) => {
  expect(isCompatibleVersion(client, server)).toBe(compatible);
});

test.each([
  ['0.4.0', 'This server runs Tessary 0.4.0, which is newer than this client (0.3.0). Update the client to connect.'],
  ['1.0.0', 'This server runs Tessary 1.0.0, which is newer than this client (0.3.0). Update the client to connect.'],
  [
    '0.2.9',
    'This server runs Tessary 0.2.9, which is older than this client (0.3.0). The server needs to be updated to accept this client.',
  ],
  ['0.3-rc', 'This server reported an unrecognized version (0.3-rc); this client is 0.3.0.'],
])('server %s: %s', (server, message) => {
  expect(versionMessage(server)).toBe(message);
});
