import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { fakeConnection } from '../testing/fakeConnection';
import { ConnectionContext } from '../shell/connection';
import type { ConnectionValue } from '../shell/connection';
import { ConsoleProvider } from '../shell/consoleLog';
import { ServerDataProvider } from '../shell/serverData';
import { SettingsProvider } from '../shell/settings';
import { STORAGE_KEYS, writeStored, writeText } from '../shell/storage';
import { AppRoot } from './AppRoot';
import { menuTabs, guardedTab } from './tabs';


afterEach(() => vi.useRealTimers());

describe('tabs', () => {
  const gates = { loggedIn: true, role: 'member', showTimeTracking: false, organizationEnabled: true };
  test.each([
    [{ loggedIn: false, organizationEnabled: false }, []],
    [{}, ['revision', 'organization']],
    [{ role: 'admin' }, ['revision', 'organization', 'administration']],
    [{ role: 'owner', showTimeTracking: true }, ['revision', 'organization', 'time', 'administration']],
    [{ organizationEnabled: false }, []],
    [{ organizationEnabled: false, showTimeTracking: true }, ['revision', 'time']],
  ])('%j shows %j', (change, ids) => expect(menuTabs({ ...gates, ...change }).map((t) => t.id)).toEqual(ids));

  test.each([
    ['administration', {}, 'revision'],
    ['administration', { role: 'admin' }, 'administration'],
    ['administration', { role: 'admin', loggedIn: false }, 'revision'],
    ['time', {}, 'revision'],
    ['organization', { organizationEnabled: false }, 'revision'],
    ['organization', {}, 'organization'],
  ])('%s with %j falls back to %s', (tab, change, to) => expect(guardedTab(tab, { ...gates, ...change })).toBe(to));
});

function mount(value: ConnectionValue) {
  const ui = (v: ConnectionValue) => (
    <SettingsProvider>
      <ConnectionContext.Provider value={v}>
        <ServerDataProvider>
          <ConsoleProvider>
            <AppRoot />
          </ConsoleProvider>
        </ServerDataProvider>
      </ConnectionContext.Provider>
    </SettingsProvider>
  );
  const view = render(ui(value));
  return { ...view, update: (v: ConnectionValue) => view.rerender(ui(v)) };
}

describe('application root', () => {
  test('signed out: Log in opens by itself, no tabs; closing it shows the notice', () => {
    mount(fakeConnection());
    expect(screen.getByText('Log in', { selector: '.app-modal-title' })).toBeTruthy();
    expect(document.querySelector('.menu-bar-tabs')).toBeNull();
    expect(screen.queryByText("You aren't logged into an organization currently.")).toBeNull();
    fireEvent.click(document.querySelector('.app-modal-close')!);
    expect(screen.getByText("You aren't logged into an organization currently.")).toBeTruthy();
    fireEvent.click(screen.getByText('Log In'));
    expect(screen.getByText('Log in', { selector: '.app-modal-title' })).toBeTruthy();
  });

  test('while the start-up resume runs: "Signing you in…", and no modal until it ends', () => {
    const view = mount(fakeConnection({ startupPending: true }));
    expect(screen.getByText('Signing you in…')).toBeTruthy();
    expect(document.querySelector('.app-modal')).toBeNull();
    view.update(fakeConnection({ startupPending: false }));
    expect(screen.getByText('Log in', { selector: '.app-modal-title' })).toBeTruthy();
  });

  test('a member whose stored tab is administration lands on revision', () => {
    writeText(STORAGE_KEYS.activeWorkspace, 'administration');
    const account = { username: 'm', displayName: 'M', avatarUrl: null, timezone: '', status: '', role: 'member', devices: [], deviceName: 'x' };
    mount(fakeConnection({ loggedIn: true, organizationEnabled: true, account }));
    const active = document.querySelector('.menu-tab-btn--active');
    expect(active?.textContent).toBe('Revision Control');
    expect(screen.queryByText('Administration')).toBeNull();
  });

  test('an administrator resuming at start-up keeps the stored administration tab', () => {
    writeText(STORAGE_KEYS.activeWorkspace, 'administration');
    const account = { username: 'a', displayName: 'A', avatarUrl: null, timezone: '', status: '', role: 'admin', devices: [], deviceName: 'x' };
    const view = mount(fakeConnection({ startupPending: true }));
    view.update(fakeConnection({ loggedIn: true, organizationEnabled: true, account }));
    expect(document.querySelector('.menu-tab-btn--active')?.textContent).toBe('Administration');
  });

  test('the windows menu closes 1,000 ms after opening unless the pointer is over it', () => {
    vi.useFakeTimers();
    mount(fakeConnection({ startupPending: true }));
    const button = document.querySelector<HTMLElement>('[aria-label="Windows"]')!;
    fireEvent.mouseDown(button);
    expect(screen.getByText('Not connected to a server')).toBeTruthy();
    act(() => vi.advanceTimersByTime(999));
    expect(document.querySelector('.menu-dropdown')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector('.menu-dropdown')).toBeNull();

    fireEvent.mouseDown(button);
    fireEvent.mouseEnter(document.querySelector('.menu-dropdown')!);
    act(() => vi.advanceTimersByTime(5_000));
    expect(document.querySelector('.menu-dropdown')).not.toBeNull();
    fireEvent.mouseLeave(document.querySelector('.menu-dropdown')!);
    act(() => vi.advanceTimersByTime(1_000));
    expect(document.querySelector('.menu-dropdown')).toBeNull();
  });

  test('text fields added later get no autocorrection; the context menu is suppressed', async () => {
    mount(fakeConnection({ startupPending: true }));
    const field = document.createElement('input');
    const box = document.createElement('input');
    box.type = 'checkbox';
    await act(async () => {
      document.body.append(field, box);
      await Promise.resolve();
    });
    expect(field.getAttribute('spellcheck')).toBe('false');
    expect(field.getAttribute('autocorrect')).toBe('off');
    expect(box.hasAttribute('spellcheck')).toBe(false);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    field.remove();
    box.remove();
  });

  test('the server button names the organisation, "Login" while signed out', () => {
    writeStored(STORAGE_KEYS.settings, { showServerNames: true });
    const view = mount(fakeConnection({ startupPending: true }));
    const button = document.querySelector<HTMLElement>('[aria-label="Connections"]')!;
    expect(button.textContent).toBe('Login');
    expect(button.className).toContain('menu-bar-server-btn--offline');
    view.update(fakeConnection({ startupPending: true, loggedIn: true, orgName: 'Acme' }));
    expect(document.querySelector<HTMLElement>('[aria-label="Connections"]')!.textContent).toBe('Acme');
  });
});
