import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { DEVICE_POLL_MS, DeviceManagement } from './DeviceManagement';

afterEach(() => vi.useRealTimers());

const file = (path: string) => ({ path, projectId: 'p1', projectName: 'Demo' });
const laptop = (files: ReturnType<typeof file>[]) => ({
  deviceId: 'd-old',
  name: 'old-laptop',
  hostname: 'laptop.local',
  owner: '@dev1',
  isCurrent: false,
  files,
  filesCheckedOut: files.length,
});

// getDevices answers are held until the test releases them, newest last.
function heldApi() {
  const pending: ((answer: unknown) => void)[] = [];
  const calls: { method: string; args: unknown[] }[] = [];
  const api = {
    getDevices: () => new Promise((resolve) => pending.push(resolve)),
    checkinDeviceFile: (...args: unknown[]) => {
      calls.push({ method: 'checkinDeviceFile', args });
      return Promise.resolve({ ok: true });
    },
    removeDevice: (...args: unknown[]) => {
      calls.push({ method: 'removeDevice', args });
      return Promise.resolve({ ok: true });
    },
  } as unknown as ServerApiClient;
  return { api, pending, calls };
}

test('only the newest request is applied: a poll held across a check-in does not undo it', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const { api, pending, calls } = heldApi();
  render(<DeviceManagement api={api} username="@lead" />);
  expect(screen.getByText('Loading devices…')).toBeTruthy();
  await act(async () => pending.shift()!({ ok: true, admin: true, devices: [laptop([file('a.txt'), file('b.txt')])] }));
  expect(screen.getByText('owned by @dev1')).toBeTruthy();
  fireEvent.click(screen.getByText('2 files checked out'));

  // A poll starts and is held; the check-in's reload starts after it and answers first.
  await act(async () => vi.advanceTimersByTime(DEVICE_POLL_MS));
  expect(pending).toHaveLength(1);
  const heldPoll = pending.shift()!;
  fireEvent.click(screen.getByLabelText('Check in a.txt'));
  await waitFor(() => expect(pending).toHaveLength(1));
  expect(calls[0]).toEqual({ method: 'checkinDeviceFile', args: [{ deviceId: 'd-old', projectId: 'p1', path: 'a.txt' }] });
  await act(async () => pending.shift()!({ ok: true, admin: true, devices: [laptop([file('b.txt')])] }));
  expect(screen.getByText('1 file checked out')).toBeTruthy();
  await act(async () => heldPoll({ ok: true, admin: true, devices: [laptop([file('a.txt'), file('b.txt')])] }));
  expect(screen.getByText('1 file checked out')).toBeTruthy();
  expect(screen.queryByText('a.txt')).toBeNull();
  // The list stayed open across the polls.
  expect(screen.getByText('b.txt')).toBeTruthy();
});

test('a failed poll shows the notice until Retry loads again; removal asks first and sends the id', async () => {
  const { api, pending, calls } = heldApi();
  render(<DeviceManagement api={api} username="@dev1" />);
  await act(async () => pending.shift()!({ ok: false, status: 500, error: 'boom' }));
  expect(screen.getByText('Couldn’t load devices.')).toBeTruthy();
  fireEvent.click(screen.getByText('Retry'));
  await act(async () => pending.shift()!({ ok: true, admin: false, devices: [{ ...laptop([file('a.txt')]), isCurrent: true }] }));
  expect(screen.queryByText('owned by @dev1')).toBeNull();
  expect(screen.getByText('this device')).toBeTruthy();

  fireEvent.click(screen.getByLabelText('Delete old-laptop'));
  expect(screen.getByText('Remove this device?')).toBeTruthy();
  expect(
    screen.getByText(
      '“old-laptop” will be removed. Its 1 checked-out file will be checked in first. This is the device you are using — you will be disconnected.',
    ),
  ).toBeTruthy();
  fireEvent.click(screen.getByText('Go back'));
  expect(calls).toEqual([]);
  fireEvent.click(screen.getByLabelText('Delete old-laptop'));
  fireEvent.click(screen.getByText('Remove device'));
  await waitFor(() => expect(pending).toHaveLength(1));
  expect(calls).toEqual([{ method: 'removeDevice', args: ['d-old'] }]);
});

test('100,000 checked-out files draw only the rows in view', async () => {
  const { api, pending } = heldApi();
  const files = Array.from({ length: 100_000 }, (_, i) => file(`f/${i}.bin`));
  const { container } = render(<DeviceManagement api={api} username="@dev1" />);
  await act(async () => pending.shift()!({ ok: true, admin: false, devices: [laptop(files)] }));
  fireEvent.click(screen.getByText('100000 files checked out'));
  expect(container.querySelectorAll('.device-file-row').length).toBeLessThan(30);
  const list = container.querySelector('.device-files')!;
  list.scrollTop = 26 * 50_000;
  fireEvent.scroll(list);
  expect(screen.getByText('f/50000.bin')).toBeTruthy();
  expect(container.querySelectorAll('.device-file-row').length).toBeLessThan(30);
});
