// A stand-in for the server client in store tests: every call is recorded; a method with an `auto`
// handler answers at once, any other call waits until the test takes and resolves it.
import type { ServerApiClient } from '../shell/api/client';

type Answer = (...args: unknown[]) => unknown;

export interface PendingCall {
  name: string;
  args: unknown[];
  resolve: (value: unknown) => void;
}

const METHODS = [
  'getUsers',
  'getDepotTree',
  'getLocks',
  'getIgnore',
  'getAvailability',
  'request',
  'createMeeting',
  'updateMeeting',
  'deleteMeeting',
  'getRevisions',
  'getFileHistories',
  'setMyAvailability',
] as const;

export function fakeDataApi(baseUrl = 'https://srv') {
  const pending: PendingCall[] = [];
  const log: { name: string; args: unknown[] }[] = [];
  const auto: Record<string, Answer> = {};
  const api: Record<string, unknown> = {
    baseUrl,
    token: 't',
    activeProjectId: null,
    avatarUrl: (path: string | null | undefined) => (path ? baseUrl + path : null),
  };
  for (const name of METHODS) {
    api[name] = (...args: unknown[]) => {
      log.push({ name, args });
      const answer = auto[name];
      if (answer) return Promise.resolve(answer(...args));
      return new Promise((resolve) => pending.push({ name, args, resolve }));
    };
  }
  return {
    api: api as unknown as ServerApiClient,
    auto,
    pending,
    log,
    calls: (name: string) => log.filter((c) => c.name === name).map((c) => c.args),
    // The index-th waiting call of that method, taken out of the queue.
    take(name: string, index = 0): PendingCall {
      const matching = pending.filter((p) => p.name === name);
      const call = matching[index];
      if (!call) throw new Error(`no waiting ${name} call #${index}`);
      pending.splice(pending.indexOf(call), 1);
      return call;
    },
    async settle() {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    },
  };
}
