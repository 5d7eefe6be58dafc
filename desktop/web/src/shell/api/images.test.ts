import { expect, test } from 'vitest';
import { installFakeShell } from '../../testing/fakeShell';
import { buildNativeBridge, installBridge, loadNativeModules } from '../bridge';
import { cachedImage, isHttpUrl, loadImage } from './images';

test.each([
  ['https://a/b.png', true],
  ['HTTP://a', true],
  ['assets/account.svg', false],
  ['data:image/png;base64,AA', false],
])('isHttpUrl(%j) is %s', (text, expected) => {
  expect(isHttpUrl(text)).toBe(expected);
});

test('an image loads once through the pinned fetch; a failure is not kept', async () => {
  let status = 500;
  const shell = installFakeShell({ pinned_fetch: () => ({ status, body: 'iVBO', etag: null }) });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  const url = 'https://srv/avatars/ann.png';

  expect(await loadImage(url)).toBeNull();
  expect(cachedImage(url)).toBeUndefined();

  status = 200;
  const [a, b] = await Promise.all([loadImage(url), loadImage(url)]);
  expect(a).toBe('data:image/png;base64,iVBO');
  expect(b).toBe(a);
  expect(await loadImage(url)).toBe(a);
  expect(cachedImage(url)).toBe(a);

  const sent = shell.invoked('pinned_fetch');
  expect(sent).toHaveLength(2);
  expect(sent[1]).toMatchObject({ binary: true, headers: { 'X-Tessary-Client': '0.3.0' } });
  expect(sent[1]!.headers).not.toHaveProperty('Authorization');
});
