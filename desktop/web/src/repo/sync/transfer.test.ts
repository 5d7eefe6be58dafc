import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ComputeStatusResponse } from '../../shell/records';
import { createStatusScheduler } from './statusRequests';
import { syncSignal } from './syncSignal';
import { createTransferStore, startingTransfer } from './transferStore';

const event = (path: string, done: number) => ({ kind: 'pull' as const, path, done, total: 3, bytesDone: done, bytesTotal: 3 });

describe('transfer store', () => {
  afterEach(() => vi.useRealTimers());

  it('publishes at most once per animation frame and grows the pulling set in place', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout'] });
    const store = createTransferStore();
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.get().version));
    store.update({ transfer: startingTransfer('pull'), pullingPaths: ['a'] });
    store.progress(event('b', 1));
    store.progress(event('c', 2));
    store.progress(event('', 2));
    expect(seen).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(seen).toEqual([1]);
    const first = store.get();
    expect(first.transfer).toEqual(event('', 2));
    expect([...first.pullingPaths!]).toEqual(['a', 'b', 'c']);

    store.progress(event('d', 3));
    vi.advanceTimersToNextFrame();
    // Same set, grown; a new snapshot with a new version.
    expect(store.get().pullingPaths).toBe(first.pullingPaths);
    expect(store.get().pullingPaths!.has('d')).toBe(true);
    expect(store.get().version).toBe(2);

    store.update({ transfer: null, pullingPaths: null });
    store.flush();
    expect(store.get()).toMatchObject({ transfer: null, pullingPaths: null, version: 3 });
    vi.advanceTimersToNextFrame();
    expect(seen).toEqual([1, 2, 3]);
  });

  it('keeps a frame’s events as the last record and a list of paths, indexed only when asked', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout'] });
    const store = createTransferStore();
    store.update({ transfer: startingTransfer('pull'), pullingPaths: ['a'] });
    const total = 1000;
    // An event does no set work: the paths are indexed when the set is first asked.
    const added = vi.spyOn(Set.prototype, 'add');
    for (let i = 1; i <= total; i++) {
      // Large files report every 8 MiB as well: the same path twice in a row.
      store.progress({ kind: 'pull', path: `f${i}`, done: i - 1, total, bytesDone: i * 10 - 5, bytesTotal: total * 10 });
      store.progress({ kind: 'pull', path: `f${i}`, done: i, total, bytesDone: i * 10, bytesTotal: total * 10 });
    }
    store.progress({ kind: 'pull', path: 'a', done: total, total, bytesDone: total * 10, bytesTotal: total * 10 });
    vi.advanceTimersToNextFrame();
    const adds = added.mock.calls.length;
    added.mockRestore();
    expect(adds).toBe(0);
    const { transfer, pullingPaths, version } = store.get();
    expect(version).toBe(1);
    // The totals are the last event's.
    expect(transfer).toEqual({ kind: 'pull', path: 'a', done: total, total, bytesDone: total * 10, bytesTotal: total * 10 });
    // Repeats in a row are one arrival; the set holds each path once.
    expect(pullingPaths!.arrivals).toBe(total + 1);
    expect(pullingPaths!.arrivedSince(total - 1)).toEqual([`f${total}`, 'a']);
    expect(pullingPaths!.size).toBe(total + 1);
    expect(pullingPaths!.has('f500')).toBe(true);
    expect([...pullingPaths!].slice(0, 3)).toEqual(['a', 'f1', 'f2']);
  });

  it('ignores upload paths for the pulling set', () => {
    const store = createTransferStore();
    store.update({ transfer: startingTransfer('upload'), pullingPaths: null });
    store.progress({ ...event('x', 1), kind: 'upload' });
    store.flush();
    expect(store.get().pullingPaths).toBeNull();
  });
});

describe('status requests', () => {
  const answer = (tag: string): ComputeStatusResponse => ({ statuses: [{ path: tag, status: 'modified', detail: null }], serverFiles: {}, vanished: [] });

  function setup() {
    const sent: string[] = [];
    const pending: ((a: ComputeStatusResponse | null) => void)[] = [];
    const applied: string[] = [];
    const scheduler = createStatusScheduler<string>(
      (inputs) => {
        sent.push(inputs);
        return new Promise((resolve) => pending.push(resolve));
      },
      (a, inputs) => applied.push(`${a.statuses[0]!.path}<-${inputs}`),
    );
    return { sent, pending, applied, scheduler };
  }

  it('keeps one request in flight and only the newest inputs waiting', async () => {
    const { sent, pending, applied, scheduler } = setup();
    scheduler.request('i1');
    scheduler.request('i2');
    scheduler.request('i3');
    expect(sent).toEqual(['i1']);
    pending[0]!(answer('r1'));
    await Promise.resolve();
    await Promise.resolve();
    expect(applied).toEqual(['r1<-i1']);
    expect(sent).toEqual(['i1', 'i3']);
    pending[1]!(null);
    await Promise.resolve();
    await Promise.resolve();
    expect(applied).toEqual(['r1<-i1']);
    expect(scheduler.inFlight).toBe(false);
  });

  it('discards the answer in flight after an invalidation and drops the waiting inputs', async () => {
    const { sent, pending, applied, scheduler } = setup();
    scheduler.request('old');
    scheduler.request('old-waiting');
    scheduler.invalidate();
    scheduler.request('new');
    pending[0]!(answer('stale'));
    await Promise.resolve();
    await Promise.resolve();
    expect(applied).toEqual([]);
    expect(sent).toEqual(['old', 'new']);
    pending[1]!(answer('fresh'));
    await Promise.resolve();
    await Promise.resolve();
    expect(applied).toEqual(['fresh<-new']);
  });

  it('treats a rejected request as no answer and goes on', async () => {
    const applied: string[] = [];
    let calls = 0;
    const scheduler = createStatusScheduler<string>(
      () => (++calls === 1 ? Promise.reject(new Error('lost')) : Promise.resolve(answer('ok'))),
      (a) => applied.push(a.statuses[0]!.path),
    );
    scheduler.request('a');
    scheduler.request('b');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(applied).toEqual(['ok']);
  });
});

describe('sync signal', () => {
  it('counts runs in flight and bumps the reload sequence on request', () => {
    const start = syncSignal.get().reloadSeq;
    const states: string[] = [];
    const stop = syncSignal.subscribe(() => states.push(`${syncSignal.get().runs}/${syncSignal.get().reloadSeq - start}`));
    syncSignal.beginRun();
    syncSignal.beginRun();
    syncSignal.endRun();
    syncSignal.endRun({ reload: true });
    syncSignal.endRun();
    syncSignal.requestReload();
    stop();
    expect(states).toEqual(['1/0', '2/0', '1/0', '0/1', '0/1', '0/2']);
  });
});
