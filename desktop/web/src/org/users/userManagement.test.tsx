import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { UserManagement } from './UserManagement';

const USERS = [
  { username: '@gone', displayName: 'Gone', role: 'admin', removed: true, devices: [] },
  { username: '@dev2', displayName: 'Dev2', role: 'member', devices: [{ name: 'desk' }], revisionCount: 1 },
  { username: '@owner', displayName: 'Owner', role: 'owner', devices: [] },
  { username: '@lead', displayName: 'Lead', role: 'admin', devices: [] },
];

test('owner fixed, own row locked, removed users last; a refused action shows in the banner and the list reloads', async () => {
  const adminSetRole = vi.fn(async () => ({ ok: false, status: 409, error: 'the last administrator cannot be demoted' }));
  const refreshUsers = vi.fn(async () => {});
  const api = { adminSetRole, adminDeleteUser: vi.fn(), avatarUrl: () => null } as unknown as ServerApiClient;
  const { container } = render(<UserManagement api={api} account={{ username: '@LEAD' }} users={USERS} refreshUsers={refreshUsers} />);

  const cards = [...container.querySelectorAll('.user-card')];
  expect(cards.map((c) => c.getAttribute('data-user'))).toEqual(['@owner', '@lead', '@dev2', '@gone']);
  const [owner, self, dev2, gone] = cards.map((c) => within(c as HTMLElement));
  const ownerRole = owner!.getByLabelText('Role for Owner') as HTMLSelectElement;
  expect([ownerRole.disabled, [...ownerRole.options].map((o) => o.text)]).toEqual([true, ['Owner']]);
  expect(owner!.queryByText('Disable')).toBeNull();
  expect(self!.getByText('Lead (you)')).toBeTruthy();
  expect((self!.getByLabelText('Role for Lead') as HTMLSelectElement).disabled).toBe(true);
  expect(self!.queryByText('Disable')).toBeNull();
  expect(gone!.getByText('Disabled')).toBeTruthy();
  expect(cards[3]!.querySelector('select, button')).toBeNull();
  expect(cards[3]!.className).toContain('user-card--disabled');
  expect(dev2!.getByText('desk · 1 revision submitted · Unknown')).toBeTruthy();

  fireEvent.change(dev2!.getByLabelText('Role for Dev2'), { target: { value: 'admin' } });
  await screen.findByText('the last administrator cannot be demoted');
  expect(adminSetRole).toHaveBeenCalledWith('@dev2', 'admin');
  await waitFor(() => expect(refreshUsers).toHaveBeenCalledTimes(1));
});
