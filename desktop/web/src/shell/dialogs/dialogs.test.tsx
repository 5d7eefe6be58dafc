import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, test, vi } from 'vitest';
import { flush, installFakeShell } from '../../testing/fakeShell';
import { buildNativeBridge, installBridge, loadNativeModules } from '../bridge';
import {
  AppModal,
  Avatar,
  ChoiceDialog,
  ConfirmDialog,
  ContextMenu,
  FileListDialog,
  NamePromptModal,
  NoticeDialog,
  PromptDialog,
  StatusIcon,
} from './index';

const escape = (target: Element | Document = document.activeElement ?? document.body) =>
  fireEvent.keyDown(target, { key: 'Escape' });

test('a status icon is a mask coloured by its class, hidden from assistive technology', () => {
  const { container } = render(<StatusIcon icon="assets/circle_check.svg" color="green" className="x" />);
  const icon = container.querySelector('span')!;
  expect(icon.className).toBe('status-icon status-icon--green x');
  expect(icon.getAttribute('aria-hidden')).toBe('true');
  expect(icon.style.maskImage || icon.style.getPropertyValue('mask-image')).toContain('assets/circle_check.svg');
});

test('a status icon of ours is drawn as a picture in the stylesheet\'s status colour; any other stays a mask', () => {
  document.documentElement.style.setProperty('--status-green', '#4fc35a');
  try {
    const { container } = render(
      <>
        <StatusIcon icon="assets/circle_check.svg" color="green" />
        <StatusIcon icon="assets/nothing.svg" color="green" />
      </>,
    );
    const [ours, other] = [...container.querySelectorAll('span')] as HTMLElement[];
    expect(ours!.className).toBe('status-icon status-icon--picture status-icon--green');
    const picture = decodeURIComponent(ours!.style.backgroundImage);
    expect(picture).toContain('data:image/svg+xml,<svg');
    expect(picture).toContain('fill="#4fc35a"');
    expect(ours!.style.getPropertyValue('mask-image')).toBe('');
    expect(other!.className).toBe('status-icon status-icon--green');
    expect(other!.style.maskImage || other!.style.getPropertyValue('mask-image')).toContain('assets/nothing.svg');
  } finally {
    document.documentElement.style.removeProperty('--status-green');
  }
});

describe('confirmation dialogs', () => {
  test('Escape with a confirmation above a modal closes only the confirmation', () => {
    const modalClose = vi.fn();
    const Stack = () => {
      const [open, setOpen] = useState(true);
      return (
        <AppModal
          title="Settings"
          onClose={modalClose}
          overlay={open ? <ConfirmDialog text="Delete it?" onCancel={() => setOpen(false)} onConfirm={() => {}} /> : null}
        />
      );
    };
    render(<Stack />);
    expect(screen.getByText('Delete it?')).toBeTruthy();
    escape();
    expect(screen.queryByText('Delete it?')).toBeNull();
    expect(modalClose).not.toHaveBeenCalled();
    escape();
    expect(modalClose).toHaveBeenCalledTimes(1);
  });

  test('ConfirmDialog: defaults, cancel first with the focus, danger confirm', () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog onCancel={() => {}} onConfirm={onConfirm} />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.className).toBe('tsy-confirm-dialog tsy-confirm-dialog--danger');
    expect(dialog.parentElement!.className).toBe('tsy-confirm-overlay');
    expect(dialog.parentElement!.parentElement).toBe(document.body);
    expect(screen.getByText('Are you sure?').className).toBe('tsy-confirm-title');
    const [cancel, confirm] = screen.getAllByRole('button');
    expect(cancel!.textContent).toBe('Go back');
    expect(document.activeElement).toBe(cancel);
    expect(confirm!.className).toBe('revision-pill-btn revision-pill-btn--danger');
    fireEvent.click(confirm!);
    expect(onConfirm).toHaveBeenCalled();
  });

  test('a press on the overlay dismisses; a press inside the dialog does not', () => {
    const onClose = vi.fn();
    render(<NoticeDialog title="Done" text="All files pulled." onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Okay'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test('ChoiceDialog offers one button per option', () => {
    const keep = vi.fn();
    render(
      <ChoiceDialog title="Conflict" options={[{ label: 'Keep mine', action: keep }, { label: 'Take theirs', action: () => {} }]} onDismiss={() => {}} />,
    );
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Keep mine', 'Take theirs']);
    fireEvent.click(screen.getByText('Keep mine'));
    expect(keep).toHaveBeenCalled();
  });

  test('FileListDialog renders paths as text, alternating rows and a note column', () => {
    const { baseElement } = render(
      <FileListDialog
        title="Locked"
        rows={[{ path: '<b>a.txt</b>', note: 'ann' }, { path: 'b.txt', note: 'bob' }]}
        columnLabel="Holder"
        actions={[{ label: 'Unlock', action: () => {}, danger: true }, { label: 'Close', action: () => {}, primary: true }]}
        onDismiss={() => {}}
      />,
    );
    expect(baseElement.querySelector('.tsy-filelist-head-path')!.textContent).toBe('File');
    expect(baseElement.querySelector('.tsy-filelist-head-note')!.textContent).toBe('Holder');
    const rows = baseElement.querySelectorAll('.tsy-filelist-row');
    expect(rows[0]!.className).toBe('revision-file-row tsy-filelist-row');
    expect(rows[1]!.className).toBe('revision-file-row tsy-filelist-row revision-file-row--alt');
    expect(rows[0]!.querySelector('.revision-file-path')!.textContent).toBe('<b>a.txt</b>');
    expect(baseElement.querySelector('b')).toBeNull();
    expect(screen.getByText('Unlock').className).toBe('revision-pill-btn revision-pill-btn--danger');
    expect(screen.getByText('Close').className).toBe('revision-pill-btn revision-pill-btn--primary');
  });
});

describe('PromptDialog', () => {
  const validate = (v: string) => (v.trim() === '' ? 'A name is required.' : v.includes('/') ? 'No slashes.' : null);

  test('an empty value shows no error but keeps the confirm button disabled; the error line is always there', () => {
    render(<PromptDialog title="New Folder" label="Name" validate={validate} onSubmit={() => ({ ok: true })} onCancel={() => {}} />);
    const input = screen.getByLabelText('Name') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    const error = screen.getByRole('alert');
    expect(error.className).toBe('tsy-prompt-error tsy-prompt-error--hidden');
    expect(error.textContent).toBe(' ');
    expect((screen.getByText('Create') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: 'a/b' } });
    expect(error.className).toBe('tsy-prompt-error');
    expect(error.textContent).toBe('No slashes.');
  });

  test('a failed submit shows its error and returns the focus; typing clears it', async () => {
    const onSubmit = vi.fn(async () => ({ ok: false, error: 'Folder exists.' }));
    render(<PromptDialog title="New Folder" initialValue="  docs " onSubmit={onSubmit} onCancel={() => {}} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
      await flush();
    });
    expect(onSubmit).toHaveBeenCalledWith('docs');
    expect(screen.getByRole('alert').textContent).toBe('Folder exists.');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'docs2' } });
    expect(screen.getByRole('alert').textContent).toBe(' ');
  });

  test.each<[string, () => unknown, string]>([
    ['a result without error', () => ({ ok: false }), "That didn't work."],
    ['a thrown error', () => Promise.reject(new Error('Disk full.')), 'Disk full.'],
    ['nothing', () => undefined, "That didn't work."],
  ])('%s', async (_, answer, shown) => {
    render(<PromptDialog title="t" initialValue="x" onSubmit={answer as never} onCancel={() => {}} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Create'));
      await flush();
    });
    expect(screen.getByRole('alert').textContent).toBe(shown);
  });
});

describe('ContextMenu', () => {
  const items = (onShow = vi.fn(), disabled = false) => [
    { key: 'show', label: 'Show in Finder', hotkey: 's', onClick: onShow, disabled },
    { key: 'sep', separator: true },
    { key: 'del', label: 'Delete', hotkey: 'd', icon: 'assets/delete.svg', onClick: () => {} },
  ];

  test('underlines the first hotkey letter and shows it in upper case at the right', () => {
    const { baseElement } = render(<ContextMenu x={10} y={10} items={items()} onClose={() => {}} />);
    const first = baseElement.querySelectorAll('.context-menu-item')[0]!;
    expect(first.querySelector('.context-menu-accel')!.textContent).toBe('S');
    expect(first.querySelector('.context-menu-label')!.textContent).toBe('Show in Finder');
    expect(first.querySelector('.context-menu-hotkey')!.textContent).toBe('S');
    expect(baseElement.querySelector('[role="separator"]')!.className).toBe('context-menu-separator');
    expect(document.activeElement!.className).toBe('context-menu-overlay');
  });

  test.each(['s', 'S'])('pressing %s closes the menu, then runs the item', (key) => {
    const order: string[] = [];
    const onShow = vi.fn(() => order.push('run'));
    render(<ContextMenu x={0} y={0} items={items(onShow)} onClose={() => order.push('close')} />);
    fireEvent.keyDown(document.activeElement!, { key });
    expect(order).toEqual(['close', 'run']);
  });

  test('a disabled item ignores its hotkey and clicks and shows neither underline nor hotkey', () => {
    const onShow = vi.fn();
    const onClose = vi.fn();
    const { baseElement } = render(<ContextMenu x={0} y={0} items={items(onShow, true)} onClose={onClose} />);
    fireEvent.keyDown(document.activeElement!, { key: 's' });
    fireEvent.keyDown(document.activeElement!, { key: 's', ctrlKey: true });
    const first = baseElement.querySelector('.context-menu-item')!;
    fireEvent.click(first);
    expect(onShow).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(first.className).toBe('context-menu-item context-menu-item--disabled');
    expect(first.getAttribute('aria-disabled')).toBe('true');
    expect(first.querySelector('.context-menu-accel')).toBeNull();
    expect(first.querySelector('.context-menu-hotkey')).toBeNull();
  });

  test('closes on a press outside, a right-click, a wheel turn and Escape, not on a press inside', () => {
    const onClose = vi.fn();
    const { baseElement } = render(<ContextMenu x={0} y={0} items={items()} onClose={onClose} />);
    const overlay = baseElement.querySelector('.context-menu-overlay')!;
    fireEvent.mouseDown(baseElement.querySelector('.context-menu')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(overlay);
    const right = fireEvent.contextMenu(overlay);
    expect(right).toBe(false);
    fireEvent.wheel(overlay);
    escape(overlay);
    expect(onClose).toHaveBeenCalledTimes(4);
  });

  test('stays 4 px inside the window at the bottom-right corner', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const w = this.className === 'context-menu' ? 160 : 0;
      const h = this.className === 'context-menu' ? 90 : 0;
      return { width: w, height: h, x: 0, y: 0, top: 0, left: 0, right: w, bottom: h, toJSON: () => ({}) } as DOMRect;
    });
    const { baseElement } = render(
      <ContextMenu x={window.innerWidth - 2} y={window.innerHeight - 2} items={items()} onClose={() => {}} />,
    );
    const menu = baseElement.querySelector<HTMLElement>('.context-menu')!;
    expect(menu.style.left).toBe(`${window.innerWidth - 160 - 4}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 90 - 4}px`);
  });
});

describe('Avatar', () => {
  test.each<[string, object | null, string, boolean]>([
    ['no user', null, 'assets/account.svg', true],
    ['a built-in icon', { avatar: 'organization.svg' }, 'assets/organization.svg', false],
    ['a name that is not our icon', { avatar: '../../etc/x.svg' }, 'assets/account.svg', true],
  ])('%s', (_, user, src, fallback) => {
    const { container } = render(<Avatar user={user} size={30} className="member-avatar" />);
    const box = container.querySelector('span')!;
    expect(box.className).toBe(`user-avatar${fallback ? ' user-avatar--fallback' : ''} member-avatar`);
    expect(box.style.width).toBe('30px');
    expect(container.querySelector('img')!.getAttribute('src')).toBe(src);
  });

  test('a remote picture shows the default until loaded; a 404 keeps the default and is asked again only when drawn anew', async () => {
    let status = 404;
    const shell = installFakeShell({ pinned_fetch: () => ({ status, body: 'QUJD', etag: null }) });
    installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
    const user = { avatarUrl: 'https://srv/avatars/ann.png' };
    const first = render(<Avatar user={user} />);
    expect(first.container.querySelector('img')!.getAttribute('src')).toBe('assets/account.svg');
    await act(flush);
    expect(first.container.querySelector('img')!.getAttribute('src')).toBe('assets/account.svg');
    first.rerender(<Avatar user={user} />);
    await act(flush);
    expect(shell.invoked('pinned_fetch')).toHaveLength(1);
    first.unmount();

    status = 200;
    const second = render(<Avatar user={user} />);
    await act(flush);
    expect(second.container.querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,QUJD');
    expect(shell.invoked('pinned_fetch')).toHaveLength(2);
  });

  test('an image that fails to load falls back to the default once', () => {
    const { container } = render(<Avatar user={{ avatar: 'globe' }} />);
    const img = container.querySelector('img')!;
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe('assets/account.svg');
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe('assets/account.svg');
  });
});

describe('AppModal and NamePromptModal', () => {
  test('the modal: close button, header, body, then the caller overlay; a press outside closes', () => {
    const onClose = vi.fn();
    const { baseElement } = render(
      <AppModal title="Account" icon="assets/account.svg" onClose={onClose} className="account-modal" overlay={<i className="nested" />}>
        <p>body</p>
      </AppModal>,
    );
    const modal = screen.getByRole('dialog', { name: 'Account' });
    expect(modal.className).toBe('app-modal account-modal');
    expect(Array.from(modal.children).map((c) => c.className)).toEqual([
      'app-modal-close',
      'app-modal-header',
      'app-modal-body',
      'nested',
    ]);
    fireEvent.mouseDown(modal);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(baseElement.querySelector('.app-modal-overlay')!);
    fireEvent.click(screen.getByLabelText('Close'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test('NamePromptModal while busy ignores Escape and presses outside and reads "Working…"', () => {
    const onCancel = vi.fn();
    const { baseElement } = render(
      <NamePromptModal title="New Project" label="Name" confirmLabel="Create" defaultValue="alpha" busy onConfirm={() => {}} onCancel={onCancel} />,
    );
    escape();
    fireEvent.mouseDown(baseElement.querySelector('.app-modal-overlay')!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByText('Working…')).toBeTruthy();
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText('Name') as HTMLInputElement).disabled).toBe(true);
  });

  test('NamePromptModal confirms the trimmed value, only when not empty', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<NamePromptModal title="Rename" label="Name" confirmLabel="Save" error="Taken." hint="Letters only." onConfirm={onConfirm} onCancel={onCancel} />);
    const input = screen.getByLabelText('Name');
    expect(document.activeElement).toBe(input);
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: '  beta ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledWith('beta');
    expect(screen.getByText('Taken.').className).toBe('name-prompt-error');
    expect(screen.getByText('Letters only.').className).toBe('name-prompt-hint');
    escape();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('focus trap', () => {
  // One Tab press at the focused element; true when the browser's own move was left alone.
  const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

  test('Tab from the last control, Shift+Tab from the first and Tab from behind the overlay stay in the modal', () => {
    const Page = () => (
      <>
        <button type="button">Menu bar</button>
        <AppModal title="Account" onClose={() => {}}>
          <input aria-label="Name" />
          <button type="button" disabled>
            Off
          </button>
          <button type="button">Save</button>
        </AppModal>
      </>
    );
    render(<Page />);
    const close = screen.getByLabelText('Close');
    const save = screen.getByText('Save');
    screen.getByText('Menu bar').focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(close);
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(save);
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(close);
    // Between the ends the browser moves the focus itself.
    screen.getByLabelText('Name').focus();
    expect(tab()).toBe(true);
  });

  test('the top modal holds the focus: a confirmation above a modal, a later modal above an earlier one', () => {
    const Stack = ({ confirm, second }: { confirm: boolean; second: boolean }) => (
      <AppModal
        title="First"
        onClose={() => {}}
        overlay={
          <>
            {second ? (
              <AppModal title="Second" onClose={() => {}}>
                <button type="button">Inner</button>
              </AppModal>
            ) : null}
            {confirm ? <ConfirmDialog text="Sure?" onCancel={() => {}} onConfirm={() => {}} /> : null}
          </>
        }
      >
        <button type="button">Outer</button>
      </AppModal>
    );
    const { rerender } = render(<Stack confirm={false} second={false} />);
    rerender(<Stack confirm={false} second />);
    const second = screen.getByRole('dialog', { name: 'Second' });
    screen.getByText('Outer').focus();
    tab();
    expect(second.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(second.querySelector('.app-modal-close'));
    rerender(<Stack confirm second />);
    screen.getByText('Inner').focus();
    tab();
    expect(document.activeElement).toBe(screen.getByText('Go back'));
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('I am sure'));
    tab();
    expect(document.activeElement).toBe(screen.getByText('Go back'));
  });
});
