import { describe, expect, it } from 'vitest';
import type { CommandOutputDto } from '../../shell/records';
import { NAMING_TEXT, NOT_SUBMITTED_TEXT, submitOutcome, transferFailureDialog } from './outcome';

const run = (ok: boolean, data: unknown, human = 'done'): CommandOutputDto => ({ ok, code: ok ? 0 : 1, human, data, changed: [] });
const inputs = {
  locks: { 'b.txt': { username: 'mia', deviceId: 'm-1', deviceName: 'Mia' } },
  displayName: (name: string) => (name === 'mia' ? 'Mia Wong' : name),
  close: () => {},
};

describe('submitOutcome', () => {
  it('nothing to tell after a clean submit', () => {
    expect(submitOutcome(run(true, { conflicts: [] }), inputs)).toBeNull();
    expect(submitOutcome(run(true, null), inputs)).toBeNull();
  });

  it('naming problems hide the other conflicts', () => {
    const dialog = submitOutcome(
      run(true, { conflicts: [{ path: 'b.txt', reason: 'locked' }, { path: 'CON.txt', reason: 'unsafe name:   reserved name' }] }),
      inputs,
    );
    expect(dialog).toMatchObject({
      type: 'filelist',
      variant: 'warning',
      color: 'orange',
      title: 'Naming Issues',
      text: NAMING_TEXT,
      rows: [{ path: 'CON.txt', note: 'reserved name' }],
      columnLabel: 'Naming rule',
    });
  });

  it('other conflicts name the lock holder, else the reason', () => {
    const dialog = submitOutcome(
      run(true, { conflicts: [{ path: 'b.txt', reason: 'locked' }, { path: 'c.txt', reason: 'out of date' }] }),
      inputs,
    );
    expect(dialog).toMatchObject({
      variant: 'danger',
      color: 'grey',
      title: 'Some files were not submitted',
      text: NOT_SUBMITTED_TEXT,
      rows: [
        { path: 'b.txt', note: 'Mia Wong' },
        { path: 'c.txt', note: 'out of date' },
      ],
      columnLabel: 'Checked out by',
    });
  });

  it('failed uploads list their errors; a refusal of the whole submit is left to the Submit dialog', () => {
    expect(submitOutcome(run(false, { failures: [{ path: 'a.txt', error: 'Server error (500).' }] }), inputs)).toMatchObject({
      variant: 'danger',
      color: 'red',
      title: 'Submit failed',
      text: 'These files could not be uploaded to the server:',
      rows: [{ path: 'a.txt', note: 'Server error (500).' }],
      columnLabel: 'Problem',
    });
    expect(submitOutcome(run(false, null, 'a description is required'), inputs)).toBeNull();
  });
});

describe('transferFailureDialog', () => {
  const failures = (n: number) => Array.from({ length: n }, (_, i) => ({ path: i === 0 ? '' : `f${i}`, error: 'bad' }));
  it.each([
    [1, 'These files could not be transferred:', 1],
    [50, 'These files could not be transferred:', 50],
    [51, '51 files failed. The first 50 are shown below:', 50],
    [1234, '1,234 files failed. The first 50 are shown below:', 50],
  ])('%i failures', (count, text, rows) => {
    const dialog = transferFailureDialog('Pull incomplete', failures(count), () => {});
    expect(dialog).toMatchObject({ type: 'filelist', variant: 'warning', color: 'orange', title: 'Pull incomplete', text, columnLabel: 'Problem' });
    expect(dialog.type === 'filelist' && dialog.rows.length).toBe(rows);
    // A failure of the whole request has no path.
    expect(dialog.type === 'filelist' && dialog.rows[0]).toEqual({ path: '(request)', note: 'bad' });
  });
});
