// The dialogs that report what a structured run did.
import type { CommandOutputDto } from '../../shell/records';
import type { DialogRequest, Locks, SubmitConflict } from './types';

export const EXCLAIM = 'assets/circle_exclaim.svg';

export interface FileFailure {
  path: string;
  error: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function listOf<T>(data: unknown, key: string, read: (item: Record<string, unknown>) => T): T[] | null {
  if (!isRecord(data) || !Array.isArray(data[key])) return null;
  return (data[key] as unknown[]).filter(isRecord).map(read);
}

const text = (value: unknown) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

export function conflictsOf(data: unknown): SubmitConflict[] | null {
  return listOf(data, 'conflicts', (item) => ({ path: text(item.path), reason: text(item.reason) }));
}

export function failuresOf(data: unknown): FileFailure[] | null {
  return listOf(data, 'failures', (item) => ({ path: text(item.path), error: text(item.error) }));
}

export function pulledOf(data: unknown): string[] {
  if (!isRecord(data) || !Array.isArray(data.pulled)) return [];
  return data.pulled.filter((path): path is string => typeof path === 'string');
}

export function infoDialog(title: string, body: string, color: 'orange' | 'grey' = 'orange', icon = EXCLAIM): DialogRequest {
  return { type: 'info', icon, color, title, text: body };
}

const UNSAFE = /^unsafe name:\s*/;

export const NAMING_TEXT =
  'These names break a file-naming rule. Different operating systems (Windows, macOS, Linux) allow different characters and forms, and each of these would fail on at least one of them — so the server will not store them. Rename the files to fix the issue below and submit again. They stay in your changelist until then.';
export const NOT_SUBMITTED_TEXT =
  'These files were changed by someone else or are checked out, so they were not submitted and remain in your changelist. Back up any important changes, revert the files to get the new versions, then re-apply your changes after checking them out.';

export interface SubmitOutcomeInputs {
  locks: Locks;
  displayName: (username: string) => string;
  close: () => void;
}

// The Submit outcome, or null when there is nothing to tell here: a refusal without a list of
// failed files is told in the Submit dialog itself.
export function submitOutcome(result: CommandOutputDto, { locks, displayName, close }: SubmitOutcomeInputs): DialogRequest | null {
  const okay = [{ label: 'Okay', action: close }];
  if (result.ok) {
    const conflicts = conflictsOf(result.data) ?? [];
    if (conflicts.length === 0) return null;
    const naming = conflicts.filter((conflict) => UNSAFE.test(conflict.reason));
    if (naming.length > 0) {
      return {
        type: 'filelist',
        variant: 'warning',
        icon: EXCLAIM,
        color: 'orange',
        title: 'Naming Issues',
        text: NAMING_TEXT,
        rows: naming.map((conflict) => ({ path: conflict.path, note: conflict.reason.replace(UNSAFE, '') })),
        columnLabel: 'Naming rule',
        actions: okay,
      };
    }
    return {
      type: 'filelist',
      variant: 'danger',
      icon: EXCLAIM,
      color: 'grey',
      title: 'Some files were not submitted',
      text: NOT_SUBMITTED_TEXT,
      rows: conflicts.map((conflict) => {
        const lock = Object.prototype.hasOwnProperty.call(locks, conflict.path) ? locks[conflict.path] : undefined;
        return { path: conflict.path, note: lock ? displayName(lock.username) : conflict.reason };
      }),
      columnLabel: 'Checked out by',
      actions: okay,
    };
  }
  const failures = failuresOf(result.data) ?? [];
  if (failures.length > 0) {
    return {
      type: 'filelist',
      variant: 'danger',
      icon: EXCLAIM,
      color: 'red',
      title: 'Submit failed',
      text: 'These files could not be uploaded to the server:',
      rows: failures.map((failure) => ({ path: failure.path, note: failure.error })),
      columnLabel: 'Problem',
      actions: okay,
    };
  }
  return null;
}

const SHOWN_FAILURES = 50;

export function transferFailureDialog(title: string, failures: readonly FileFailure[], close: () => void): DialogRequest {
  const body =
    failures.length > SHOWN_FAILURES
      ? `${failures.length.toLocaleString()} files failed. The first 50 are shown below:`
      : 'These files could not be transferred:';
  return {
    type: 'filelist',
    variant: 'warning',
    icon: EXCLAIM,
    color: 'orange',
    title,
    text: body,
    rows: failures.slice(0, SHOWN_FAILURES).map((failure) => ({ path: failure.path || '(request)', note: failure.error })),
    columnLabel: 'Problem',
    actions: [{ label: 'Okay', action: close }],
  };
}
