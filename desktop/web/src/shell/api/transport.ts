// One send path for every server request of the page: the client header first, then the pinned
// fetch inside the desktop or the browser's fetch elsewhere.
import { nativeBridge, type ApiFetchInit, type FetchLikeResponse } from '../bridge';
import { bytesToBase64 } from './dataUrl';
import { CLIENT_VERSION } from './version';

function fromBrowserResponse(response: Response, binary: boolean): FetchLikeResponse {
  return {
    ok: response.ok,
    status: response.status,
    headers: { get: (name) => response.headers.get(name) },
    json: async () => {
      const text = await response.text();
      return text === '' ? {} : JSON.parse(text);
    },
    text: async () => (binary ? bytesToBase64(new Uint8Array(await response.arrayBuffer())) : response.text()),
  };
}

export async function clientFetch(url: string, init: ApiFetchInit = {}): Promise<FetchLikeResponse> {
  const headers = { 'X-Tessary-Client': CLIENT_VERSION, ...init.headers };
  const bridge = nativeBridge();
  if (bridge) return bridge.apiFetch(url, { ...init, headers });
  const response = await fetch(url, {
    method: init.method ?? 'GET',
    headers,
    body: (init.body ?? null) as BodyInit | null,
  });
  return fromBrowserResponse(response, init.binary === true);
}
