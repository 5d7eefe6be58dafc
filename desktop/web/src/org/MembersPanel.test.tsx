import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ConnectionValue } from '../shell/connection';
import type { ServerDataValue } from '../shell/serverData';
import { SettingsProvider } from '../shell/settings';
import { fakeAccount, fakeConnection, fakeServerData } from './fakeStores';
import { MembersPanel } from './MembersPanel';


const stores = vi.hoisted(() => ({ connection: null as unknown, serverData: null as unknown }));
vi.mock('../shell/connection', async (original) => ({
  ...(await original<object>()),
  useConnection: () => stores.connection,
}));
vi.mock('../shell/serverData', async (original) => ({
  ...(await original<object>()),
  useServerData: () => stores.serverData,
}));

const NOW = Date.parse('2026-06-18T12:00:00Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

function setup(connection: Partial<ConnectionValue> = {}, data: Partial<ServerDataValue> = {}) {
  stores.connection = fakeConnection({ account: fakeAccount({ status: 'art pass' }), ...connection });
  stores.serverData = fakeServerData({
    users: [
      { username: '@dev2', displayName: 'Dev2', lastSeenAt: ago(59), status: '<img src=x onerror=alert(1)>', timezone: 'Asia/Tokyo' },
      { username: '@far', displayName: 'Far', lastSeenAt: ago(73 * 60) },
      { username: '@ME', displayName: 'Me', lastSeenAt: ago(0), status: 'art pass' },
      { username: '@gone', displayName: 'Gone', removed: true, lastSeenAt: ago(1) },
    ],
    ...data,
  });
  const view = render(
    <SettingsProvider>
      <MembersPanel />
    </SettingsProvider>,
  );
  return { c: stores.connection as ConnectionValue, view };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

test('members in order with presence, renewed by the panel clock', () => {
  const { view } = setup();
  const cards = [...view.container.querySelectorAll('.member-card')];
  expect(cards.map((c) => c.getAttribute('data-user'))).toEqual(['@ME', '@dev2', '@far']);
  expect(cards[0]!.querySelector('.member-name')!.textContent).toBe('Me (you)');
  expect(cards[1]!.className).toContain('member-card--alt');
  const dev2 = cards[1]!.querySelector('.member-presence')!;
  expect(dev2.textContent).toBe('Last seen 59 minutes ago');
  expect(dev2.className).toContain('--online');
  expect(cards[2]!.querySelector('.member-presence')!.textContent).toBe('Offline');
  // A hostile status is plain text.
  expect(cards[1]!.querySelector('.member-status')!.textContent).toBe('<img src=x onerror=alert(1)>');
  expect(view.container.querySelector('.member-status img')).toBeNull();
  act(() => vi.advanceTimersByTime(60_000));
  expect(dev2.textContent).toBe('Last seen 1 hour ago');
  expect(dev2.className).toContain('--away');
});

test('local times show for others only, with the setting on', () => {
  localStorage.setItem('tsy-settings-v1', JSON.stringify({ showMemberTimezones: true }));
  const { view } = setup();
  const names = [...view.container.querySelectorAll('.member-name')].map((n) => n.textContent);
  expect(names[0]).toBe('Me (you)');
  expect(names[1]).toMatch(/^Dev2 \(9:00\s?PM\)$/);
  expect(names[2]).toBe('Far');
});

test('a loading hint until the users arrive', () => {
  setup({}, { users: [], usersLoaded: false });
  expect(screen.getByText('Loading members…')).toBeTruthy();
});

test('editing one\'s own status: Enter saves, the same text sends nothing, blanks save ""', () => {
  const { c } = setup();
  const edit = (typed: string, how: 'enter' | 'blur') => {
    fireEvent.click(screen.getByTitle('Click to edit your status'));
    const box = screen.getByLabelText('Your status') as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: typed } });
    if (how === 'enter') fireEvent.keyDown(box, { key: 'Enter' });
    else fireEvent.blur(box);
  };
  edit('art pass', 'enter');
  expect(c.updateAccount).not.toHaveBeenCalled();
  edit('  rigging  ', 'enter');
  expect(c.updateAccount).toHaveBeenCalledTimes(1);
  expect(c.updateAccount).toHaveBeenLastCalledWith({ status: 'rigging' });
  edit('   ', 'blur');
  expect(c.updateAccount).toHaveBeenCalledTimes(2);
  expect(c.updateAccount).toHaveBeenLastCalledWith({ status: '' });
});
