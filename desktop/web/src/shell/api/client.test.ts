import { describe, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../testing/fakeShell';
import { buildNativeBridge, installBridge, loadNativeModules } from '../bridge';
import { ServerApiClient, encodeSegment } from './client';

type Sent = { method: string; url: string; headers: Record<string, string>; body: number[] | null; binary: boolean };
type Reply = { status: number; body?: string; etag?: string | null } | string;

// A desktop page whose pinned fetch answers from a queue; a string entry rejects with that text.
async function desktopWith(replies: Reply[]): Promise<{ shell: FakeShell; sent: Sent[] }> {
  const sent: Sent[] = [];
  const shell = installFakeShell({
    pinned_fetch: (args) => {
      sent.push(args as unknown as Sent);
      const reply = replies.shift();
      if (reply === undefined) throw new Error('no reply queued');
      if (typeof reply === 'string') throw reply;
      return { status: reply.status, body: reply.body ?? '', etag: reply.etag ?? null };
    },
  });
  installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
  return { shell, sent };
}

const ok = (body: unknown, etag: string | null = null): Reply => ({ status: 200, body: JSON.stringify(body), etag });

test.each([
  ['10.0.0.5:8443', 'https://10.0.0.5:8443'],
  ['http://host:80', 'http://host:80'],
  ['https://host/', 'https://host/'],
  ['HTTP://host', 'https://HTTP://host'],
])('the address %s gives the base URL %s', (address, base) => {
  expect(new ServerApiClient(address).baseUrl).toBe(base);
});

describe('headers', () => {
  test('with a token and a project: client header, bearer and project', async () => {
    const { sent } = await desktopWith([ok({ locks: {} })]);
    const client = new ServerApiClient('srv:1');
    client.token = 'T1';
    client.setActiveProject('p7');
    await client.getLocks();
    expect(sent[0]!.headers).toEqual({ 'X-Tessary-Client': '0.3.0', Authorization: 'Bearer T1', 'X-Project': 'p7' });
    expect(client.authHeaders()).toEqual({ Authorization: 'Bearer T1', 'X-Project': 'p7' });
  });

  test('without them: the client header, and Content-Type for a JSON body', async () => {
    const { sent } = await desktopWith([ok({ version: '0.3.0' }), ok({ token: 'NEW' })]);
    const client = new ServerApiClient('srv:1');
    await client.getServer();
    expect(sent[0]!.headers).toEqual({ 'X-Tessary-Client': '0.3.0' });
    await client.login('ann', 'pw', 'dev1', 'box');
    expect(sent[1]!.headers).toEqual({ 'X-Tessary-Client': '0.3.0', 'Content-Type': 'application/json' });
    expect(JSON.parse(new TextDecoder().decode(new Uint8Array(sent[1]!.body!)))).toEqual({
      username: 'ann',
      password: 'pw',
      deviceId: 'dev1',
      deviceName: 'box',
      remember: false,
    });
    expect(client.token).toBe('NEW');
  });
});

describe('answers', () => {
  test('a success merges the answer by copying, with its ETag; "__proto__" stays a key', async () => {
    await desktopWith([{ status: 200, body: '{"children":[],"headRevision":4,"__proto__":{"polluted":1}}', etag: '"e1"' }]);
    const result = await new ServerApiClient('srv').getDepotTree();
    expect(result).toMatchObject({ ok: true, etag: '"e1"', headRevision: 4, children: [] });
    expect(Object.prototype.hasOwnProperty.call(result, '__proto__')).toBe(true);
    expect((result as Record<string, unknown>).polluted).toBeUndefined();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  test('304 answers not modified with the ETag that was sent', async () => {
    const { sent } = await desktopWith([{ status: 304 }]);
    expect(await new ServerApiClient('srv').getDepotTree('"e1"')).toEqual({ ok: true, notModified: true, etag: '"e1"' });
    expect(sent[0]!.headers['If-None-Match']).toBe('"e1"');
  });

  test.each<[string, Reply, object]>([
    ['a JSON error', { status: 409, body: '{"error":"File is locked."}' }, { ok: false, status: 409, error: 'File is locked.' }],
    ['a 502 page that is not JSON', { status: 502, body: '<html>bad gateway</html>' }, { ok: false, status: 502, error: 'Server error (502)' }],
    ['426 with the server text', { status: 426, body: '{"error":"Update the client."}' }, { ok: false, status: 426, error: 'Update the client.' }],
  ])('%s', async (_, reply, expected) => {
    await desktopWith([reply]);
    expect(await new ServerApiClient('srv').getLocks()).toEqual(expected);
  });

  test('a binary request answers the Base64 body', async () => {
    await desktopWith([{ status: 200, body: 'iVBORw==' }, { status: 404 }]);
    const client = new ServerApiClient('srv');
    expect(await client.request('GET', '/avatars/a.png', { binary: true })).toEqual({ ok: true, bodyBase64: 'iVBORw==' });
    expect(await client.fetchAvatarDataUrl('/avatars/b.png')).toBeNull();
  });

  test.each<[string, object]>([
    ['transport error: PIN_MISMATCH expected AA', { ok: false, pinMismatch: true, error: 'Server identity changed — connection refused.' }],
    ['NO_PIN', { ok: false, trustRequired: true, error: 'Server not yet trusted.' }],
    ['NO_PIN and PIN_MISMATCH', { ok: false, pinMismatch: true, error: 'Server identity changed — connection refused.' }],
    [
      'x CA_INVALID y',
      {
        ok: false,
        caInvalid: true,
        error: 'This server is set to require a valid certificate authority, and its certificate did not validate. Connection refused.',
      },
    ],
    ['INSECURE_SCHEME', { ok: false, error: 'Could not reach the server. Is it running?', detail: 'INSECURE_SCHEME' }],
    [
      'operation timed out',
      { ok: false, timedOut: true, error: 'The server is not answering. The request timed out.', detail: 'operation timed out' },
    ],
  ])('a send failure %j', async (text, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await desktopWith([text]);
    expect(await new ServerApiClient('srv').getServer()).toEqual(expected);
  });
});

describe('the 401 rule', () => {
  test('one resume, one repeat with the new token; a second 401 is returned unchanged', async () => {
    const { sent } = await desktopWith([
      { status: 401, body: '{"error":"expired"}' },
      { status: 401, body: '{"error":"still expired"}' },
    ]);
    const client = new ServerApiClient('srv');
    client.token = 'OLD';
    const onAuthExpired = vi.fn(async () => 'FRESH');
    client.onAuthExpired = onAuthExpired;
    expect(await client.getLocks()).toEqual({ ok: false, status: 401, error: 'still expired' });
    expect(onAuthExpired).toHaveBeenCalledTimes(1);
    expect(sent.map((s) => [s.url, s.headers.Authorization])).toEqual([
      ['https://srv/api/locks', 'Bearer OLD'],
      ['https://srv/api/locks', 'Bearer FRESH'],
    ]);
  });

  test('the repeat answers with its success', async () => {
    await desktopWith([{ status: 401 }, ok({ locks: { a: { username: 'ann' } } })]);
    const client = new ServerApiClient('srv');
    client.onAuthExpired = async () => 'FRESH';
    expect(await client.getLocks()).toMatchObject({ ok: true, locks: { a: { username: 'ann' } } });
    expect(client.token).toBe('FRESH');
  });

  test.each([
    ['a 401 on the resume itself', (c: ServerApiClient) => c.resume('ann', 'R', 'd')],
    ['a 401 on login', (c: ServerApiClient) => c.login('ann', 'bad', 'd', 'n')],
  ])('%s never starts a resume', async (_, call) => {
    await desktopWith([{ status: 401, body: '{"error":"no"}' }]);
    const client = new ServerApiClient('srv');
    const onAuthExpired = vi.fn(async () => 'X');
    client.onAuthExpired = onAuthExpired;
    expect(await call(client)).toEqual({ ok: false, status: 401, error: 'no' });
    expect(onAuthExpired).not.toHaveBeenCalled();
  });

  test('a project switch while the resume runs gives up the repeat', async () => {
    const { sent } = await desktopWith([{ status: 401, body: '{"error":"expired"}' }]);
    const client = new ServerApiClient('srv');
    client.setActiveProject('p1');
    client.onAuthExpired = async () => {
      client.setActiveProject('p2');
      return 'FRESH';
    };
    expect(await client.getLocks()).toEqual({ ok: false, status: 401, error: 'expired' });
    expect(sent).toHaveLength(1);
    expect(client.token).toBe('FRESH');
  });

  test('a resume that answers null leaves the first failure', async () => {
    await desktopWith([{ status: 401 }]);
    const client = new ServerApiClient('srv');
    client.onAuthExpired = async () => null;
    expect(await client.getOrg()).toEqual({ ok: false, status: 401, error: 'Server error (401)' });
  });
});

describe('request shapes', () => {
  test('getRevisions builds its query in order, each value percent-encoded', async () => {
    const { sent } = await desktopWith([ok({ revisions: [] }), ok({ revisions: [] })]);
    const client = new ServerApiClient('srv');
    await client.getRevisions({ limit: 50, query: 'fix', paths: ['a b/c.txt', 'x&y'] });
    expect(sent[0]!.url).toBe('https://srv/api/revisions?limit=50&q=fix&path=a%20b%2Fc.txt&path=x%26y');
    await client.getRevisions();
    expect(sent[1]!.url).toBe('https://srv/api/revisions');
  });

  test.each([
    ['..', '%2E%2E'],
    ['.', '%2E'],
    ['a/b', 'a%2Fb'],
    ['...', '...'],
  ])('segment %j goes out as %j', (segment, encoded) => {
    expect(encodeSegment(segment)).toBe(encoded);
  });

  test('a project named ".." cannot reach another endpoint', async () => {
    const { sent } = await desktopWith([ok({})]);
    await new ServerApiClient('srv').deleteProject('..');
    expect(sent[0]).toMatchObject({ method: 'DELETE', url: 'https://srv/api/admin/projects/%2E%2E' });
  });

  test('fileContentUrl encodes the path as one component', () => {
    expect(new ServerApiClient('srv').fileContentUrl('a b/c#d')).toBe('https://srv/api/files/content?path=a%20b%2Fc%23d');
  });

  test.each<[string | null, string | null]>([
    ['/avatars/ann.png', 'https://srv:8443/avatars/ann.png'],
    ['//evil.example/x.png', null],
    ['@evil.example/x.png', null],
    ['avatars/ann.png', null],
    ['', null],
    [null, null],
  ])('avatarUrl(%j) is %j', (path, url) => {
    expect(new ServerApiClient('srv:8443').avatarUrl(path)).toBe(url);
  });
});

describe('uploadAvatar', () => {
  test('sends the decoded bytes as image/png', async () => {
    const { sent } = await desktopWith([ok({ user: { username: 'ann' } }), ok({ user: {} })]);
    const client = new ServerApiClient('srv');
    await client.uploadAvatar('data:image/png;BASE64,AAEC/w==');
    expect(sent[0]).toMatchObject({ method: 'PUT', url: 'https://srv/api/avatars/me', body: [0, 1, 2, 255] });
    expect(sent[0]!.headers['Content-Type']).toBe('image/png');
    await client.uploadAvatar('DATA:text/plain,%C3%A9');
    expect(sent[1]!.body).toEqual([0xc3, 0xa9]);
  });

  test.each(['http://x/a.png', 'data:image/png;base64', 'data:text/plain,%E0%A4%A', 'data:image/png;base64,***'])(
    '%j rejects before sending',
    async (text) => {
      const { sent } = await desktopWith([]);
      await expect(new ServerApiClient('srv').uploadAvatar(text)).rejects.toThrow('Not a data URL.');
      expect(sent).toEqual([]);
    },
  );
});

describe('in a plain browser', () => {
  test('requests go to the browser fetch with the client header; a thrown fetch is unreachable', async () => {
    const fetchMock = vi.fn(async () => new Response('{"version":"0.3.1"}', { status: 200, headers: { ETag: '"z"' } }));
    vi.stubGlobal('fetch', fetchMock);
    const client = new ServerApiClient('srv');
    expect(await client.getServer()).toEqual({ ok: true, version: '0.3.1', etag: '"z"' });
    expect(fetchMock).toHaveBeenCalledWith('https://srv/api/server', {
      method: 'GET',
      headers: { 'X-Tessary-Client': '0.3.0' },
      body: null,
    });
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await client.getServer()).toEqual({
      ok: false,
      error: 'Could not reach the server. Is it running?',
      detail: 'Failed to fetch',
    });
    vi.unstubAllGlobals();
  });
});
