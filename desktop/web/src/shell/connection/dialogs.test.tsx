import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { ServerApiClient } from '../api/client';
import { fakeConnection } from '../../testing/fakeConnection';
import { ConnectionContext } from './context';
import { ConnectionsModal } from './ConnectionsModal';
import { DeviceLimitDialog } from './DeviceLimitDialog';
import type { ConnectionValue } from './types';


const NOW = Date.UTC(2026, 0, 10, 12);

function show(value: ConnectionValue, ui = <ConnectionsModal onClose={onClose} />) {
  return render(<ConnectionContext.Provider value={value}>{ui}</ConnectionContext.Provider>);
}
const onClose = vi.fn();

afterEach(() => {
  onClose.mockReset();
  vi.useRealTimers();
});

describe('log-in view', () => {
  test('the handle field keeps handle form', () => {
    show(fakeConnection());
    const handle = screen.getByPlaceholderText('@username') as HTMLInputElement;
    fireEvent.focus(handle);
    expect(handle.value).toBe('@');
    fireEvent.blur(handle);
    expect(handle.value).toBe('');
    fireEvent.change(handle, { target: { value: 'a@b' } });
    expect(handle.value).toBe('@ab');
    expect(document.activeElement).toBe(screen.getByPlaceholderText('IP address (host:port)'));
  });

  test('the remembered hint shows for the stored address and handle only', () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    show(
      fakeConnection({
        orgConnection: { ip: '10.0.0.5:8443', username: '@ann', remember: true, rememberExpiresAt: NOW / 1000 + 3.2 * 86_400 },
      }),
    );
    const password = screen.getByPlaceholderText('Remembered for 4 days');
    expect(password.className).toContain('connection-field--remembered');
    fireEvent.change(screen.getByPlaceholderText('IP address (host:port)'), { target: { value: 'other:1' } });
    expect(password.getAttribute('placeholder')).toBe('Password');
  });

  test('a failed sign-in shows its error; a prompt shows none; busy reads "Logging in…"', async () => {
    let answer!: (value: object) => void;
    const login = vi.fn(() => new Promise<object>((resolve) => (answer = resolve)));
    show(fakeConnection({ login: login as never, startupError: 'Your saved sign-in is taking too long. Log in to continue.' }));
    expect(screen.getByText('Your saved sign-in is taking too long. Log in to continue.')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('IP address (host:port)'), { target: { value: ' host:1 ' } });
    fireEvent.submit(document.querySelector('.login-form')!);
    expect(screen.getByRole('button', { name: 'Logging in…' })).toHaveProperty('disabled', true);
    fireEvent.submit(document.querySelector('.login-form')!);
    expect(login).toHaveBeenCalledTimes(1);
    expect(login).toHaveBeenCalledWith({ ip: ' host:1 ', username: '', password: '', remember: true });
    await act(async () => answer({ ok: false, error: 'invalid credentials' }));
    expect(screen.getByText('invalid credentials')).toBeTruthy();
    fireEvent.submit(document.querySelector('.login-form')!);
    await act(async () => answer({ ok: false, trustRequired: true, error: 'hidden' }));
    expect(screen.queryByText('hidden')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  test('the trust prompt: host in bold, fingerprint, accept and decline; without fingerprint accept is off', () => {
    const value = fakeConnection({
      trustPrompt: {
        cert: { fingerprint: 'AB:CD', subject: 'CN=srv', not_before: '2026-01-01', not_after: '2027-01-01' },
        creds: { ip: 'https://Srv:8443/x', username: '@a', password: 'p', remember: true },
      },
    });
    const { rerender } = show(value);
    expect(screen.getByText('Srv:8443').tagName).toBe('STRONG');
    expect(screen.getByText('AB:CD').className).toBe('trust-fingerprint');
    expect(document.querySelector('.trust-details')!.textContent).toBe('CN=srv · valid 2026-01-01 → 2027-01-01');
    fireEvent.click(screen.getByRole('button', { name: 'Trust and connect' }));
    expect(value.acceptTrust).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(value.declineTrust).toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(value.declineTrust).toHaveBeenCalledTimes(2);
    expect(onClose).not.toHaveBeenCalled();

    const blank = { ...value, trustPrompt: { ...value.trustPrompt!, cert: { ...value.trustPrompt!.cert, fingerprint: '' } } };
    rerender(
      <ConnectionContext.Provider value={blank}>
        <ConnectionsModal onClose={onClose} />
      </ConnectionContext.Provider>,
    );
    expect(screen.getByText('unavailable')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Trust and connect' })).toHaveProperty('disabled', true);
  });

  test('the sign-in repeated after "Trust and connect" shows its failure in the form', async () => {
    let answer!: (value: object) => void;
    const acceptTrust = vi.fn(() => new Promise<object>((resolve) => (answer = resolve)));
    show(
      fakeConnection({
        acceptTrust: acceptTrust as never,
        trustPrompt: {
          cert: { fingerprint: 'AB:CD', subject: 'CN=srv', not_before: '2026-01-01', not_after: '2027-01-01' },
          creds: { ip: 'srv:8443', username: '@a', password: 'wrong', remember: true },
        },
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Trust and connect' }));
    expect(acceptTrust).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Logging in…' })).toHaveProperty('disabled', true);
    await act(async () => answer({ ok: false, error: 'invalid username or password' }));
    expect(screen.getByText('invalid username or password').className).toBe('connection-error');
    expect(screen.getByRole('button', { name: 'Log in' })).toHaveProperty('disabled', false);
    expect(onClose).not.toHaveBeenCalled();
  });

  test('the identity-changed notice closes or forgets', () => {
    const value = fakeConnection({ pinMismatch: { host: 'srv:1' } });
    show(value);
    expect(screen.getByText('Server identity changed')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Forget saved identity…' }));
    expect(value.forgetServerIdentity).toHaveBeenCalledWith('srv:1');
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).find((b) => b.textContent === 'Close')!);
    expect(value.dismissPinMismatch).toHaveBeenCalled();
  });
});

describe('organisation view', () => {
  const projects = [
    { id: 'p1', name: 'Demo', sizeBytes: 1536, memberCount: 1, lastCommitAt: null },
    { id: 'p2', name: '<img src=x onerror=alert(1)>', sizeBytes: 0, memberCount: 3, lastCommitAt: null },
  ];
  const signedIn = (overrides: Partial<ConnectionValue> = {}) =>
    fakeConnection({ loggedIn: true, orgName: 'Acme', projects, activeProjectId: 'p1', ...overrides });

  test('cards: the active project, names as text, the size, members and last commit line', () => {
    show(signedIn());
    expect(screen.getByText('Which project would you like to work on today?')).toBeTruthy();
    expect(screen.getByText('Acme')).toBeTruthy();
    expect(screen.getByText('1.5 KB · 1 member · last commit never')).toBeTruthy();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelectorAll('img[src="x"]')).toHaveLength(0);
    const cards = document.querySelectorAll('.connection-card');
    expect(cards[0]!.className).toContain('connection-card--active');
    expect(screen.getByRole('button', { name: 'Active project' })).toBeTruthy();
  });

  test('the folder field commits on leaving, only when changed', () => {
    const value = signedIn();
    show(value);
    const [first] = screen.getAllByPlaceholderText('Workspace folder (none set)');
    fireEvent.blur(first!);
    expect(value.setWorkspacePath).not.toHaveBeenCalled();
    fireEvent.change(first!, { target: { value: '/w' } });
    fireEvent.keyDown(first!, { key: 'Enter' });
    expect(value.setWorkspacePath).toHaveBeenCalledWith('/w', 'p1');
  });

  test('a folder typed and never left is committed when the cards go away; an untouched card commits nothing', () => {
    const value = signedIn();
    const { unmount } = show(value);
    const [first] = screen.getAllByPlaceholderText('Workspace folder (none set)');
    fireEvent.change(first!, { target: { value: '/typed' } });
    expect(value.setWorkspacePath).not.toHaveBeenCalled();
    unmount();
    expect(value.setWorkspacePath).toHaveBeenCalledTimes(1);
    expect(value.setWorkspacePath).toHaveBeenCalledWith('/typed', 'p1');
  });

  test('joining: trimmed code, the error shown, Escape closes the row and not the modal', async () => {
    const joinProject = vi.fn(async (code: string) =>
      code === 'CODE1' ? { ok: true } : { ok: false, error: 'invalid invite code' },
    );
    show(signedIn({ joinProject: joinProject as never }), <ConnectionsModal onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Join a project' }));
    const field = screen.getByPlaceholderText('Enter a project invite code');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'bad' } });
    await act(async () => fireEvent.keyDown(field, { key: 'Enter' }));
    expect(screen.getByText('invalid invite code')).toBeTruthy();
    fireEvent.change(field, { target: { value: '  CODE1  ' } });
    expect(screen.queryByText('invalid invite code')).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Join' })));
    expect(joinProject).toHaveBeenLastCalledWith('CODE1');
    expect(screen.queryByPlaceholderText('Enter a project invite code')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Join a project' }));
    fireEvent.keyDown(screen.getByPlaceholderText('Enter a project invite code'), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Enter a project invite code')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('opening the window signed in reads the project list again; signed out it does not', () => {
    const value = signedIn();
    const { unmount } = show(value);
    expect(value.refreshProjects).toHaveBeenCalledTimes(1);
    unmount();
    const out = fakeConnection();
    show(out);
    expect(out.refreshProjects).not.toHaveBeenCalled();
  });

  test('without projects the list says so', () => {
    show(signedIn({ projects: [], activeProjectId: null }));
    expect(
      screen.getByText("You haven't been added to any projects. Ask an administrator to invite you to one."),
    ).toBeTruthy();
  });
});

describe('device-limit dialog', () => {
  const step = (devices: object[], maxDevices = 1) => ({
    api: {} as ServerApiClient,
    devices: devices as never,
    maxDevices,
    creds: { ip: 'h', username: '@a', password: 'p', remember: true },
  });

  test('speaks of 1 device; Done waits for a removal', async () => {
    const value = fakeConnection({
      deviceLimit: step([{ deviceId: 'd1', name: 'Laptop', hostname: 'lap', filesCheckedOut: 2 }]),
    });
    const { rerender } = show(value, <DeviceLimitDialog />);
    expect(screen.getByText(/maximum of 1 device\. Remove one/)).toBeTruthy();
    expect(screen.getByText('2 files checked out').className).toContain('device-limit-checkouts--some');
    const done = screen.getByRole('button', { name: 'Done' });
    expect(done).toHaveProperty('disabled', true);
    expect(done.getAttribute('title')).toBe('Remove a device to get below 1.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove Laptop' })));
    expect(value.removeLimitDevice).toHaveBeenCalledWith('d1');

    rerender(
      <ConnectionContext.Provider value={{ ...value, deviceLimit: step([]) }}>
        <DeviceLimitDialog />
      </ConnectionContext.Provider>,
    );
    expect(screen.getByText('No devices to remove.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Done' })).toHaveProperty('disabled', false);
  });

  test('closed step draws nothing', () => {
    show(fakeConnection(), <DeviceLimitDialog />);
    expect(document.body.textContent).toBe('');
  });
});
