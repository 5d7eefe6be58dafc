import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import type { ConnectionValue } from '../shell/connection';
import { SettingsProvider } from '../shell/settings';
import { flush } from '../testing/fakeShell';
import { AccountModal } from './AccountModal';
import { ChangePasswordModal } from './ChangePasswordModal';
import { fakeAccount, fakeConnection } from './fakeStores';
import { HelpModal } from './HelpModal';
import { SettingsModal } from './SettingsModal';


const stores = vi.hoisted(() => ({ connection: null as unknown }));
vi.mock('../shell/connection', async (original) => ({
  ...(await original<object>()),
  useConnection: () => stores.connection,
}));
const picture = vi.hoisted(() => ({ next: 'data:image/png;base64,AAAA' as string | Error }));
vi.mock('./picture', async (original) => ({
  ...(await original<object>()),
  preparePicture: () => (picture.next instanceof Error ? Promise.reject(picture.next) : Promise.resolve(picture.next)),
}));

function connect(overrides: Partial<ConnectionValue> = {}) {
  stores.connection = fakeConnection({
    account: fakeAccount({ displayName: 'Dev One', timezone: 'Europe/Paris', status: 'rigging', deviceName: 'desk' }),
    ...overrides,
  });
  return stores.connection as ConnectionValue;
}

const fail = (error: string) => vi.fn(() => Promise.resolve({ ok: false, error }));

describe('account modal', () => {
  test('signed out, only the explanation', () => {
    connect({ loggedIn: false, account: null });
    render(<AccountModal onClose={() => {}} />);
    expect(screen.getByText(/Accounts are organization-specific/)).toBeTruthy();
    expect(screen.queryByText('Save Changes')).toBeNull();
  });

  test('saving without changes sends the account fields and shows "Saved"; editing clears it', async () => {
    const c = connect();
    render(<AccountModal onClose={() => {}} />);
    expect(screen.getByText('Acme / Demo — @me')).toBeTruthy();
    fireEvent.click(screen.getByText('Save Changes'));
    await act(flush);
    expect(c.updateDeviceName).not.toHaveBeenCalled();
    expect(c.updateAccount).toHaveBeenCalledWith({ displayName: 'Dev One', timezone: 'Europe/Paris', status: 'rigging' });
    expect(screen.getByText('Saved')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('What are you working on?'), { target: { value: 'x' } });
    expect(screen.queryByText('Saved')).toBeNull();
  });

  test('a failing rename stops the save; nothing else is sent', async () => {
    const c = connect({ updateDeviceName: fail('device name taken') });
    render(<AccountModal onClose={() => {}} />);
    fireEvent.change(screen.getByPlaceholderText('e.g. macbook-air'), { target: { value: 'laptop' } });
    fireEvent.click(screen.getByText('Save Changes'));
    await act(flush);
    expect(c.updateDeviceName).toHaveBeenCalledWith('laptop');
    expect(c.updateAccount).not.toHaveBeenCalled();
    expect(screen.getByText('device name taken')).toBeTruthy();
    expect(screen.getByText('Save Changes')).toBeTruthy();
  });

  test('a picture whose upload failed is sent again with the next save', async () => {
    const uploadAvatar = vi.fn().mockResolvedValueOnce({ ok: false, error: 'upload failed' }).mockResolvedValue({ ok: true });
    const c = connect({ uploadAvatar });
    const view = render(<AccountModal onClose={() => {}} />);
    const file = new File([new Uint8Array([1])], 'me.jpg', { type: 'image/jpeg' });
    fireEvent.change(screen.getByLabelText('Picture file'), { target: { files: [file] } });
    await act(flush);
    expect(view.baseElement.querySelector('img[src="data:image/png;base64,AAAA"]')).toBeTruthy();
    fireEvent.click(screen.getByText('Save Changes'));
    await act(flush);
    expect(screen.getByText('upload failed')).toBeTruthy();
    expect(view.baseElement.querySelector('img[src="data:image/png;base64,AAAA"]')).toBeTruthy();
    fireEvent.click(screen.getByText('Save Changes'));
    await act(flush);
    expect(uploadAvatar).toHaveBeenCalledTimes(2);
    expect(uploadAvatar).toHaveBeenLastCalledWith('data:image/png;base64,AAAA');
    expect(c.updateAccount).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Saved')).toBeTruthy();
  });

  test('an unreadable picture, a 17th character and a missing zone', async () => {
    connect({ account: fakeAccount({ timezone: '' }) });
    picture.next = new Error('bad');
    render(<AccountModal onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText('Picture file'), { target: { files: [new File(['x'], 'x.png')] } });
    await act(flush);
    expect(screen.getByText('Could not read that image.')).toBeTruthy();
    picture.next = 'data:image/png;base64,AAAA';
    const name = screen.getByPlaceholderText('@me') as HTMLInputElement;
    fireEvent.change(name, { target: { value: 'x'.repeat(17) } });
    expect(name.value).toHaveLength(16);
    // The device zone (UTC under test) normalised.
    expect((screen.getByDisplayValue('UTC') as HTMLSelectElement).tagName).toBe('SELECT');
  });

  test('the password modal: mismatch and emptiness never reach the server; success marks the account', async () => {
    const c = connect();
    const onClose = vi.fn();
    render(<AccountModal onClose={onClose} />);
    fireEvent.click(screen.getByText('Change Password…'));
    const current = screen.getByLabelText('Current password') as HTMLInputElement;
    expect(document.activeElement).toBe(current);
    expect(current.type).toBe('password');
    expect(current.getAttribute('autocomplete')).toBe('off');
    fireEvent.change(current, { target: { value: 'old' } });
    fireEvent.keyDown(current, { key: 'Enter' });
    expect(screen.getByText('Enter a new password.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'new1' } });
    expect(screen.queryByText('Enter a new password.')).toBeNull();
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: 'new2' } });
    fireEvent.click(screen.getAllByText('Change Password').at(-1)!);
    expect(screen.getByText('New passwords do not match.')).toBeTruthy();
    expect(c.changePassword).not.toHaveBeenCalled();
    // Escape closes the password modal only.
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByLabelText('Current password')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    // Reopened, the boxes are empty.
    fireEvent.click(screen.getByText('Change Password…'));
    expect((screen.getByLabelText('Current password') as HTMLInputElement).value).toBe('');
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'n' } });
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: 'n' } });
    fireEvent.keyDown(screen.getByLabelText('Confirm new password'), { key: 'Enter' });
    await act(flush);
    expect(c.changePassword).toHaveBeenCalledWith('', 'n');
    expect(screen.getByText('Password changed')).toBeTruthy();
  });

  test('a refused password change keeps the modal and the typed values', async () => {
    connect({ changePassword: fail('current password is incorrect') });
    const onClose = vi.fn();
    render(<ChangePasswordModal onClose={onClose} />);
    fireEvent.change(screen.getByLabelText('Current password'), { target: { value: 'wrong' } });
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'n' } });
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: 'n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Change Password' }));
    await act(flush);
    expect(screen.getByText('current password is incorrect')).toBeTruthy();
    expect((screen.getByLabelText('Current password') as HTMLInputElement).value).toBe('wrong');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('settings modal', () => {
  test('switches store at once; the warnings switch is inverted; Reset Windows resets and closes', () => {
    const onClose = vi.fn();
    const onResetWindows = vi.fn();
    render(
      <SettingsProvider>
        <SettingsModal onClose={onClose} onResetWindows={onResetWindows} />
      </SettingsProvider>,
    );
    const warnings = screen.getByLabelText('Disable conflict/rollback warnings') as HTMLInputElement;
    expect(warnings.checked).toBe(false);
    fireEvent.click(warnings);
    expect(JSON.parse(localStorage.getItem('tsy-settings-v1')!).warningsEnabled).toBe(false);
    expect(warnings.checked).toBe(true);
    fireEvent.click(screen.getByLabelText('Bold tabs'));
    expect(JSON.parse(localStorage.getItem('tsy-settings-v1')!).boldTabStyling).toBe(true);
    fireEvent.click(screen.getByText('Reset Windows'));
    expect(onResetWindows).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('the certificate-authority switch shows its error under the section', async () => {
    render(
      <SettingsProvider>
        <SettingsModal onClose={() => {}} onResetWindows={() => {}} />
      </SettingsProvider>,
    );
    fireEvent.click(screen.getByLabelText("Don't trust certificate authorities"));
    await act(flush);
    expect(screen.getByText('Could not update this setting. Try again.')).toBeTruthy();
  });
});

test('help items open independently; the version and maker lines', () => {
  render(<HelpModal onClose={() => {}} />);
  fireEvent.click(screen.getByText('What is checking out?'));
  fireEvent.click(screen.getByText('What does reverting mean?'));
  expect(screen.getAllByText(/./, { selector: '.help-answer p' })).toHaveLength(3);
  fireEvent.click(screen.getByText('What is checking out?'));
  expect(screen.getAllByText(/./, { selector: '.help-answer p' })).toHaveLength(2);
  expect(screen.getByText('Tessary 0.3.0')).toBeTruthy();
  expect(screen.getByText('Made by the Tessary developers.')).toBeTruthy();
});
