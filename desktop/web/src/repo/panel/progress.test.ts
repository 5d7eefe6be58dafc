import { describe, expect, it } from 'vitest';
import type { TransferProgress } from '../../shell/records';
import { TransferEstimator, estimateText, transferText } from './progress';

const en = new Intl.NumberFormat('en-US');
const t = (over: Partial<TransferProgress>): TransferProgress => ({ kind: 'pull', path: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0, ...over });

describe('progress line', () => {
  it.each([
    [0, 'under a minute'],
    [59.9, 'under a minute'],
    [90, 'about 2 min'],
    [3569, 'about 59 min'],
    [3570, 'about 1 h'],
    [3900, 'about 1 h 5 min'],
    [7200, 'about 2 h'],
  ])('%s s reads "%s"', (seconds, text) => {
    expect(estimateText(seconds)).toBe(text);
  });

  it('writes files with digit grouping, the byte percentage rounded down and the estimate', () => {
    const transfer = t({ done: 1234, total: 5000, bytesDone: 427, bytesTotal: 1000 });
    expect(transferText(transfer, estimateText(90), en)).toBe('Downloading (1,234/5,000 files · 42%) · about 2 min remaining…');
    expect(transferText(t({ kind: 'upload', done: 1, total: 3 }), null, en)).toBe('Uploading (1/3 files)…');
    expect(transferText(t({ kind: 'upload' }), null, en)).toBe('Uploading…');
  });

  it('estimates from the byte growth of the last samples', () => {
    const e = new TransferEstimator();
    expect(e.update(t({ bytesDone: 0, bytesTotal: 1000 }), 0)).toBeNull();
    expect(e.update(t({ bytesDone: 10, bytesTotal: 1000 }), 1000)).toBeNull(); // span under 2 s
    expect(e.update(t({ bytesDone: 100, bytesTotal: 1000 }), 10_000)).toBeCloseTo(900 / 10);
    // Older samples drop once the second is 20 s old: the rate is the recent one.
    e.update(t({ bytesDone: 110, bytesTotal: 1000 }), 30_000);
    expect(e.update(t({ bytesDone: 600, bytesTotal: 1000 }), 40_000)).toBeCloseTo(400 / ((600 - 100) / 30));
    expect(e.update(t({ bytesDone: 600, bytesTotal: 1000 }), 41_000)).not.toBeNull();
    expect(e.update(t({ bytesDone: 1000, bytesTotal: 1000 }), 42_000)).toBeNull();
    // A new kind starts over; no total, no estimate.
    expect(e.update(t({ kind: 'upload', bytesDone: 900, bytesTotal: 2000 }), 43_000)).toBeNull();
    expect(e.update(t({ kind: 'upload', bytesDone: 900, bytesTotal: 0 }), 50_000)).toBeNull();
    const stalled = new TransferEstimator();
    stalled.update(t({ bytesDone: 5, bytesTotal: 10 }), 0);
    expect(stalled.update(t({ bytesDone: 5, bytesTotal: 10 }), 5000)).toBeNull();
  });
});
