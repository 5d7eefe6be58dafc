// A stand-in for the browser's fetch that answers the page's server requests from a route
// function and records every request. A route may answer later (a promise) to hold a reply.
import { vi } from 'vitest';

export interface FakeRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Record<string, unknown>;
}

export interface FakeReply {
  status?: number;
  body?: unknown;
  etag?: string;
}

export type Route = (request: FakeRequest) => FakeReply | Promise<FakeReply> | undefined;

export interface FakeFetch {
  requests: FakeRequest[];
  route: Route;
  sent(method: string, path: string): FakeRequest[];
}

export function installFakeFetch(route: Route): FakeFetch {
  const fake: FakeFetch = {
    requests: [],
    route,
    sent: (method, path) => fake.requests.filter((r) => r.method === method && r.path === path),
  };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const parsed = new URL(url);
    let body: Record<string, unknown> = {};
    if (typeof init.body === 'string' && init.body) body = JSON.parse(init.body) as Record<string, unknown>;
    const request: FakeRequest = {
      method: init.method ?? 'GET',
      path: parsed.pathname + parsed.search,
      headers: { ...(init.headers as Record<string, string>) },
      body,
    };
    fake.requests.push(request);
    const reply = (await fake.route(request)) ?? { status: 404, body: { error: 'no route' } };
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (reply.etag) headers.ETag = reply.etag;
    const status = reply.status ?? 200;
    return new Response(status === 304 ? null : JSON.stringify(reply.body ?? {}), { status, headers });
  });
  return fake;
}

// A promise with its resolve at hand.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
