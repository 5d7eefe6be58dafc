import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import type { ServerApiClient } from '../../shell/api/client';
import { BackupCard } from './BackupsView';
import { ProjectCard, type AdminProject } from './ProjectsView';
import { ServerConfigForm } from './ServerConfigView';
import { ServerManagement } from './ServerManagementPanel';

type Calls = { method: string; args: unknown[] }[];

// A control by its accessible label, found without scanning the whole document's labels.
const field = <T extends HTMLElement = HTMLInputElement>(label: string) => {
  const found = document.querySelector<T>(`[aria-label="${label}"]`);
  if (!found) throw new Error(`no field ${label}`);
  return found;
};

// A server client whose answers the test chooses; every call is recorded.
function fakeApi(answers: Record<string, (...args: unknown[]) => unknown>, calls: Calls = []) {
  return new Proxy({} as Record<string, unknown>, {
    get: (_t, method: string) =>
      (...args: unknown[]) => {
        calls.push({ method, args });
        return Promise.resolve(answers[method] ? answers[method]!(...args) : { ok: true });
      },
  }) as unknown as ServerApiClient;
}

describe('server configuration', () => {
  const CONFIG = {
    name: 'Tessary Org',
    timezone: 'UTC',
    port: 9443,
    enable_organization: true,
    enable_web_portal: true,
    max_devices_per_user: 3,
    members_scope: 'org',
    hide_owner: false,
  };

  test('organization off locks the portal row, whose stored value is still sent; an emptied number sends 0', async () => {
    const calls: Calls = [];
    const api = fakeApi(
      {
        getAdminConfig: () => ({ ok: true, config: { ...CONFIG }, owner: '@owner' }),
        saveAdminConfig: () => ({ ok: true, deferred: ['port'] }),
      },
      calls,
    );
    render(<ServerConfigForm api={api} logout={() => {}} />);
    await screen.findByText('Server Config');
    const organization = field('Enable organization features (availability, shared builds, team activity)');
    const portal = field('Allow connection to organization features through a browser');
    expect(portal.checked).toBe(true);
    fireEvent.click(organization);
    expect(portal.checked).toBe(false);
    expect(portal.disabled).toBe(true);
    expect(portal.closest('label')!.className).toContain('server-config-field--blocked');
    expect(portal.closest('label')!.title).toBe('Turn on organization features to use this.');
    expect(screen.queryByText('Bind address')).toBeNull(); // no readOnly: no fixed network rows

    fireEvent.change(field('Max devices per user'), { target: { value: '' } });
    fireEvent.click(screen.getByText('Save'));
    await screen.findByText('Saved. Changes to the client port take effect the next time the server starts.');
    const sent = calls.find((c) => c.method === 'saveAdminConfig')!.args[0];
    expect(sent).toEqual({ ...CONFIG, enable_organization: false, enable_web_portal: true, max_devices_per_user: 0 });

    // Any change clears the note.
    fireEvent.change(field('Organization name'), { target: { value: 'New' } });
    expect(screen.queryByText(/^Saved/)).toBeNull();
  });

  test('fixed rows read from readOnly; shutdown asks first and signs out on success', async () => {
    const calls: Calls = [];
    const logout = vi.fn();
    const api = fakeApi(
      {
        getAdminConfig: () => ({
          ok: true,
          config: { ...CONFIG },
          owner: '@owner',
          readOnly: { bind_address: '', disable_tls: true, max_connections: 64, handshake_timeout_seconds: 10, connection_timeout_seconds: 0 },
        }),
        shutdownServer: () => ({ ok: false, status: 500, error: 'busy' }),
      },
      calls,
    );
    render(<ServerConfigForm api={api} logout={logout} />);
    expect((await screen.findByText('Server Config'), field('Bind address')).value).toBe('every interface');
    expect(field('Transport').value).toBe('Plaintext — TLS off');
    expect(field('TLS handshake timeout').value).toBe('10s');
    expect(field('Connection timeout').value).toBe('none');
    expect(field('Server owner').title).toBe('Set in serverconfig.conf');

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    fireEvent.click(screen.getByText('Shutdown Server'));
    expect(confirm).toHaveBeenCalledWith(
      'The server will shutdown. It will only automatically restart if you have a configuration or process to do so.',
    );
    expect(calls.some((c) => c.method === 'shutdownServer')).toBe(false);
    fireEvent.click(screen.getByText('Shutdown Server'));
    await screen.findByText('busy');
    expect(logout).not.toHaveBeenCalled();
  });

  test('a failed load shows the fixed sentence', async () => {
    render(<ServerConfigForm api={fakeApi({ getAdminConfig: () => ({ ok: false, status: 502, error: '' }) })} logout={() => {}} />);
    await screen.findByText('Could not load server config.');
  });
});

describe('project card', () => {
  const project: AdminProject = { id: 'p1', name: 'Art', members: ['@Dev1'], permanent: { code: 'OLD1', active: false } };
  const users = [
    { username: '@dev1', displayName: 'Dev1' },
    { username: '@dev2', displayName: 'Dev2' },
  ];

  function renderCard(api: ServerApiClient, isOwner = true) {
    const onRemoved = vi.fn();
    const onChange = vi.fn();
    const view = render(
      <ProjectCard
        api={api}
        project={project}
        users={users}
        inviteCodesDisabled={false}
        isOwner={isOwner}
        onChange={onChange}
        onRemoved={onRemoved}
        onBackupCreated={() => {}}
      />,
    );
    return { ...view, onRemoved, onChange };
  }

  test('two-step delete: exact name only, a failure returns to the first step with the box cleared', async () => {
    const calls: Calls = [];
    let answer: unknown = { ok: false, status: 500, error: '' };
    const { onRemoved } = renderCard(fakeApi({ deleteProject: () => answer }, calls));
    fireEvent.click(screen.getByText('Delete project'));
    expect(screen.getByText(/This irreversibly deletes/).textContent).toBe(
      'This irreversibly deletes Art and all of its data — revisions, files, locks, and invite codes. This cannot be undone.',
    );
    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByText('Delete project'));
    fireEvent.click(screen.getByText('Continue'));
    const box = field('Project name to delete');
    expect(document.activeElement).toBe(box);
    expect(box.placeholder).toBe('Art');
    const remove = screen.getByText('Delete') as HTMLButtonElement;
    fireEvent.change(box, { target: { value: 'art' } });
    expect(remove.disabled).toBe(true);
    fireEvent.change(box, { target: { value: 'Art' } });
    expect(remove.disabled).toBe(false);
    fireEvent.click(remove);
    await screen.findByText('Could not delete project.');
    expect(screen.getByText('Delete project')).toBeTruthy();

    answer = { ok: true };
    fireEvent.click(screen.getByText('Delete project'));
    fireEvent.click(screen.getByText('Continue'));
    expect(field('Project name to delete').value).toBe('');
    fireEvent.change(field('Project name to delete'), { target: { value: 'Art' } });
    fireEvent.click(screen.getByText('Delete'));
    await waitFor(() => expect(onRemoved).toHaveBeenCalled());
    expect(calls.filter((c) => c.method === 'deleteProject').map((c) => c.args)).toEqual([['p1'], ['p1']]);
  });

  test('an administrator has no delete; members tick both ways; the code box normalises and sends on leaving', async () => {
    const calls: Calls = [];
    const { onChange } = renderCard(
      fakeApi({ setProjectMember: () => ({ ok: true, project: { members: ['@dev1', '@dev2'] } }), setPermanentCode: () => ({ ok: false, status: 400, error: '' }) }, calls),
      false,
    );
    expect(screen.queryByText('Delete project')).toBeNull();
    fireEvent.click(screen.getByText('1 member ▾'));
    const [dev1, dev2] = [...document.querySelectorAll<HTMLInputElement>('.project-member-list input')];
    expect(dev1!.checked).toBe(true); // "@Dev1" matches "@dev1" in any letter case
    fireEvent.click(dev2!);
    await waitFor(() => expect(onChange).toHaveBeenCalledWith({ ...project, members: ['@dev1', '@dev2'] }));

    const box = field('Permanent invite code');
    expect(box.className).toContain('project-invite-code--inactive');
    fireEvent.change(box, { target: { value: 'ab-12 c9x' } });
    expect(box.value).toBe('AB12C9');
    fireEvent.blur(box);
    await screen.findByText('Invalid invite code.');
    fireEvent.click(screen.getByText('Enable permanent code'));
    await act(async () => {});
    expect(calls.filter((c) => c.method === 'setPermanentCode').map((c) => c.args)).toEqual([
      ['p1', 'AB12C9', false],
      ['p1', 'AB12C9', true],
    ]);
    expect(calls.find((c) => c.method === 'setProjectMember')!.args).toEqual(['p1', '@dev2', true]);
  });

  test('a backup sends the trimmed name; a failure shows in the prompt and on the card', async () => {
    const calls: Calls = [];
    renderCard(fakeApi({ createBackup: () => ({ ok: false, status: 400, error: 'no room' }) }, calls));
    fireEvent.click(screen.getByText('Create a backup'));
    const name = screen.getByLabelText('Name this backup of Art') as HTMLInputElement;
    expect(name.value).toBe('Art');
    fireEvent.change(name, { target: { value: '  before-move ' } });
    fireEvent.click(screen.getByText('Create backup'));
    await waitFor(() => expect(screen.getAllByText('no room')).toHaveLength(2));
    expect(calls.find((c) => c.method === 'createBackup')!.args).toEqual(['p1', 'before-move']);
  });
});

test('a backup with a problem can only be deleted, in two steps', async () => {
  const calls: Calls = [];
  const onRemoved = vi.fn();
  render(
    <BackupCard
      api={fakeApi({}, calls)}
      backup={{ name: 'raw.tsb', problem: 'not a readable backup', members: [] }}
      onRemoved={onRemoved}
      onGenerated={() => {}}
    />,
  );
  expect(screen.getByText('not a readable backup')).toBeTruthy();
  expect(screen.queryByText('Integrity not checked')).toBeNull();
  expect((screen.getByText('Generate project') as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByText('Check integrity') as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByText('Delete'));
  fireEvent.click(screen.getByText('Delete for good'));
  await waitFor(() => expect(onRemoved).toHaveBeenCalled());
  expect(calls.map((c) => c.method)).toEqual(['deleteBackup']);
});

test("creating or deleting a project and changing its members re-read the signed-in user's project list", async () => {
  const calls: Calls = [];
  let created = false;
  const api = fakeApi(
    {
      getAdminProjects: () => ({
        ok: true,
        projects: [{ id: 'p1', name: 'Art', members: ['@dev1'] }, ...(created ? [{ id: 'p2', name: 'Zeta', members: [] }] : [])],
        users: [{ username: '@dev1', displayName: 'Dev1' }, { username: '@dev2', displayName: 'Dev2' }],
      }),
      createProject: (name) => (name === 'Zeta' ? ((created = true), { ok: true }) : { ok: false, status: 409, error: 'taken' }),
      setProjectMember: () => ({ ok: true, project: { members: ['@dev1', '@dev2'] } }),
      getBackups: () => ({ ok: true, backups: [] }),
      getAdminConfig: () => ({ ok: false, status: 500, error: '' }),
    },
    calls,
  );
  const refreshProjects = vi.fn();
  render(<ServerManagement api={api} role="owner" logout={() => {}} refreshProjects={refreshProjects} />);
  await screen.findByText('1 member ▾');

  // A refused name changes nothing.
  fireEvent.change(field('New project name'), { target: { value: 'Art' } });
  fireEvent.click(screen.getByText('New Project'));
  await screen.findByText('taken');
  expect(refreshProjects).not.toHaveBeenCalled();

  fireEvent.change(field('New project name'), { target: { value: 'Zeta' } });
  fireEvent.click(screen.getByText('New Project'));
  await waitFor(() => expect(refreshProjects).toHaveBeenCalledTimes(1));
  await screen.findByText('Zeta');

  fireEvent.click(screen.getByText('1 member ▾'));
  fireEvent.click(document.querySelectorAll<HTMLInputElement>('.project-member-list input')[1]!);
  await waitFor(() => expect(refreshProjects).toHaveBeenCalledTimes(2));

  const zeta = document.querySelector<HTMLElement>('.project-card[data-project="Zeta"]')!;
  fireEvent.click(within(zeta).getByText('Delete project'));
  fireEvent.click(within(zeta).getByText('Continue'));
  fireEvent.change(within(zeta).getByLabelText('Project name to delete'), { target: { value: 'Zeta' } });
  fireEvent.click(within(zeta).getByText('Delete'));
  await waitFor(() => expect(refreshProjects).toHaveBeenCalledTimes(3));
  expect(document.querySelector('.project-card[data-project="Zeta"]')).toBeNull();
});
