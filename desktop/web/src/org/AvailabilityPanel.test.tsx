import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConnectionValue } from '../shell/connection';
import type { ServerDataValue } from '../shell/serverData';
import { AvailabilityPanel } from './AvailabilityPanel';
import { fakeAccount, fakeConnection, fakeServerData } from './fakeStores';


const stores = vi.hoisted(() => ({ connection: null as unknown, serverData: null as unknown }));
vi.mock('../shell/connection', async (original) => ({
  ...(await original<object>()),
  useConnection: () => stores.connection,
}));
vi.mock('../shell/serverData', async (original) => ({
  ...(await original<object>()),
  useServerData: () => stores.serverData,
}));

function setup(connection: Partial<ConnectionValue> = {}, data: Partial<ServerDataValue> = {}) {
  const c = fakeConnection(connection);
  const d = fakeServerData({
    users: [
      { username: '@me', displayName: 'Me' },
      { username: '@ann', displayName: 'Ann' },
      { username: '@old', displayName: 'Old', removed: true },
    ],
    ...data,
  });
  stores.connection = c;
  stores.serverData = d;
  const view = render(<AvailabilityPanel />);
  const personal = view.container.querySelector('[aria-label="personal"]') as HTMLElement;
  const team = view.container.querySelector('[aria-label="team"]') as HTMLElement;
  const cell = (grid: HTMLElement, slot: string) => grid.querySelector(`[data-slot="${slot}"]`) as HTMLElement;
  return { c, d, view, personal, team, cell };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-06-18T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('free hours', () => {
  test('the panel starts in the wide layout, before its size is known', () => {
    const { view } = setup();
    expect(view.container.querySelector('.availability-container')!.className).toBe('availability-container availability-container--wide');
  });

  test('are shown in the account zone, wrapping within the week', () => {
    const { personal, cell } = setup(
      { account: fakeAccount({ timezone: 'Europe/Moscow' }) },
      { availability: { '@ME': ['0-22', '6-23'] } },
    );
    expect(cell(personal, '1-1').className).toContain('availability-cell--mine');
    expect(cell(personal, '0-2').className).toContain('availability-cell--mine');
    expect(cell(personal, '0-22').className).not.toContain('--mine');
    expect(screen.getByText('Week 1')).toBeTruthy();
  });

  test('a drag from an empty cell adds the rectangle in storage hours; one from a free cell removes it', () => {
    const { d, personal, cell } = setup(
      { account: fakeAccount({ timezone: 'Europe/Moscow' }) },
      { availability: { '@me': ['0-22', '3-0'] } },
    );
    fireEvent.mouseDown(cell(personal, '2-3'));
    fireEvent.mouseEnter(cell(personal, '3-4'));
    fireEvent.mouseEnter(cell(personal, '3-3')); // shrinking keeps what was painted
    fireEvent.mouseUp(document);
    const calls = vi.mocked(d.setMyAvailability).mock.calls;
    expect(calls).toHaveLength(3);
    expect(calls[2]![0]).toEqual(['0-22', '2-0', '2-1', '3-0', '3-1']);

    fireEvent.mouseDown(cell(personal, '1-1')); // stored 0-22: free
    fireEvent.mouseEnter(cell(personal, '1-2'));
    fireEvent.mouseUp(document);
    expect(calls.at(-1)![0]).toEqual(['3-0']);
  });
});

describe('team heat map and meetings', () => {
  test('counts only users not removed', () => {
    const { team, cell } = setup({}, { availability: { '@ann': ['1-9'], '@old': ['1-9', '1-10'], '@me': ['1-9'] } });
    expect(cell(team, '1-9').className).toContain('level-4');
    expect(cell(team, '1-10').className).toContain('level-0');
  });

  test('a click on an empty team cell opens a one-hour proposal; a blank subject saves "Untitled meeting"', () => {
    const { d, team, cell } = setup();
    fireEvent.mouseDown(cell(team, '1-9'));
    fireEvent.mouseUp(document);
    const start = screen.getByLabelText('Start') as HTMLSelectElement;
    expect(start.value).toBe('1-9');
    const end = screen.getByLabelText('End') as HTMLSelectElement;
    expect(end.selectedOptions[0]!.textContent).toBe('Mon Jun 15, 10 AM');
    fireEvent.change(screen.getByPlaceholderText('Meeting purpose'), { target: { value: '   ' } });
    fireEvent.click(screen.getByText('Save'));
    expect(d.saveMeeting).toHaveBeenCalledWith(
      { weekNumber: 1, startDay: 1, startHour: 9, endDay: 1, endHour: 10, subject: 'Untitled meeting' },
      null,
    );
    expect(screen.queryByText('Save')).toBeNull();
  });

  test('a drag across days proposes the continuous span; the end of a day reads as the next midnight', () => {
    const { team, cell } = setup();
    fireEvent.mouseDown(cell(team, '2-20'));
    fireEvent.mouseEnter(cell(team, '1-23'));
    fireEvent.mouseUp(document);
    expect((screen.getByLabelText('Start') as HTMLSelectElement).value).toBe('1-23');
    expect((screen.getByLabelText('End') as HTMLSelectElement).selectedOptions[0]!.textContent).toBe('Tue Jun 16, 9 PM');
    fireEvent.change(screen.getByLabelText('End'), { target: { value: '1-24' } });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByLabelText('Start')).toBeNull();
  });

  test('meetings are listed in stored times; opening one offers Delete', () => {
    const meetings = [
      { id: 7, weekNumber: 1, startDay: 1, startHour: 9, endDay: 1, endHour: 11, subject: 'Plan <b>' },
      { id: 8, weekNumber: 2, startDay: 1, startHour: 9, endDay: 1, endHour: 10, subject: 'Next week' },
    ];
    const { d, team, cell } = setup({ account: fakeAccount({ timezone: 'Europe/Moscow' }) }, { meetings });
    const list = screen.getByText('Upcoming Meetings').parentElement!;
    expect(within(list).getByText('Mon Jun 15, 9 AM – Mon Jun 15, 10 AM')).toBeTruthy();
    expect(within(list).getByText('Plan <b>')).toBeTruthy();
    expect(within(list).queryByText('Next week')).toBeNull();
    // The grid shows it three hours later; a click inside it opens it.
    fireEvent.mouseDown(cell(team, '1-13'));
    fireEvent.mouseUp(document);
    fireEvent.click(screen.getByText('Delete'));
    expect(d.removeMeeting).toHaveBeenCalledWith(7);
  });

  test('"Previous week" stops at week 1; "Next week" has no end', () => {
    setup({}, { availabilityLoaded: false });
    expect(screen.getByText('Loading availability…')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Previous week'));
    expect(screen.getByText('Week 1')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Next week'));
    expect(screen.getByText('Week 2')).toBeTruthy();
    expect(screen.getByText("Nothing's planned :)")).toBeTruthy();
  });

  test('hovering names who is free then', () => {
    const { team, cell } = setup({}, { availability: { '@ann': ['1-9'] } });
    expect(screen.getByText('Available at —')).toBeTruthy();
    fireEvent.mouseEnter(cell(team, '1-9'));
    expect(screen.getByText('Available at 9:00 AM')).toBeTruthy();
    expect(screen.getByText('Ann')).toBeTruthy();
    fireEvent.mouseLeave(cell(team, '1-9'));
    fireEvent.mouseEnter(cell(team, '1-10'));
    expect(screen.getByText('No one available')).toBeTruthy();
  });
});
