import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { SubmitItem } from './deps';
import { SubmitDialog } from './SubmitDialog';


const items: SubmitItem[] = [
  { path: 'notes.txt', change: 'added', needsCheckout: false },
  { path: 'art/big tree.png', change: 'edited', needsCheckout: true },
  { path: 'old/x.txt', change: 'deleted', needsCheckout: false },
];
const WARNING = "You have changed some files you haven't checked out. A checkout will be attempted to allow you to submit.";

function open(onSubmit = vi.fn(async () => ({ ok: true })), onClose = vi.fn(), list = items, folders = ['gone'], busy = false) {
  const view = render(<SubmitDialog items={list} folders={folders} nextRevision={5} busy={busy} onSubmit={onSubmit} onClose={onClose} />);
  return { onSubmit, onClose, view };
}

const rowButton = (path: string) => screen.getByText(path).closest('button')!;

describe('SubmitDialog', () => {
  it('lists folders first, counts the picked rows and warns while an unchecked edit is picked', async () => {
    const { onSubmit, onClose } = open();
    expect(screen.getByRole('dialog', { name: 'Submit a new revision' })).toBeTruthy();
    expect(document.querySelectorAll('.revision-file-row')[0]!.textContent).toBe('gone/(Deleted)');
    expect(rowButton('notes.txt').textContent).toContain('(Added)');
    expect(rowButton('art/big tree.png').textContent).toContain('(Edited)');
    expect(screen.getByText('4/4')).toBeTruthy();
    expect(screen.getByText(WARNING)).toBeTruthy();

    fireEvent.click(rowButton('art/big tree.png'));
    expect(rowButton('art/big tree.png').className).toContain('submit-file-row--excluded');
    expect(screen.queryByText(WARNING)).toBeNull();
    expect(screen.getByText('3/4')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Select All' })).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText('Enter a description of your changes'), { target: { value: '  - fixed the intro  ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Submit Changes' })));
    expect(onSubmit).toHaveBeenCalledWith([items[0], items[2]], ['gone'], '- fixed the intro');
    expect(onClose).toHaveBeenCalled();
  });

  it('reads "Submitting…" only while its own submit runs; a background refresh only disables it', async () => {
    let answer!: (result: { ok: boolean }) => void;
    const onSubmit = vi.fn(() => new Promise<{ ok: boolean }>((resolve) => (answer = resolve)));
    const { view, onClose } = open(onSubmit, vi.fn(), items, ['gone'], true);
    const button = () => document.querySelector<HTMLButtonElement>('.revision-pill-btn--primary')!;
    expect([button().textContent, button().disabled]).toEqual(['Submit Changes', true]);
    view.rerender(<SubmitDialog items={items} folders={['gone']} nextRevision={5} busy={false} onSubmit={onSubmit} onClose={onClose} />);
    expect([button().textContent, button().disabled]).toEqual(['Submit Changes', false]);
    fireEvent.click(button());
    expect([button().textContent, button().disabled]).toEqual(['Submitting…', true]);
    await act(async () => answer({ ok: false }));
    expect([button().textContent, button().disabled]).toEqual(['Submit Changes', false]);
  });

  it('shows the time it is drawn at, not the time it opened', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(new Date(2026, 5, 18, 9, 5));
      open();
      expect(screen.getByText('2026-06-18 09:05')).toBeTruthy();
      vi.setSystemTime(new Date(2026, 5, 18, 9, 47));
      fireEvent.change(screen.getByPlaceholderText('Enter a description of your changes'), { target: { value: 'x' } });
      expect(screen.getByText('2026-06-18 09:47')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('disables submitting with nothing picked and stays open on a plain refusal', async () => {
    const { onSubmit, onClose } = open(vi.fn(async () => ({ ok: false })));
    fireEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
    expect(screen.getByText('0/4')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Submit Changes' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Submit Changes' })));
    expect(onSubmit).toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('takes the focus at the next frame', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      open();
      const dialog = screen.getByRole('dialog', { name: 'Submit a new revision' });
      expect(document.activeElement).not.toBe(dialog);
      act(() => vi.advanceTimersToNextFrame());
      expect(document.activeElement).toBe(dialog);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a refused submit keeps the dialog, the choice and the description, and says the server's reason", async () => {
    const answers = [{ ok: false, error: 'a description is required' }, { ok: true }];
    const { onSubmit, onClose } = open(vi.fn(async () => answers.shift()!));
    fireEvent.click(rowButton('notes.txt'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Submit Changes' })));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('a description is required');
    expect(rowButton('notes.txt').className).toContain('submit-file-row--excluded');
    expect(screen.getByText('3/4')).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText('Enter a description of your changes'), { target: { value: 'fix' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Submit Changes' })));
    expect(onSubmit).toHaveBeenLastCalledWith([items[1], items[2]], ['gone'], 'fix');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the progress line it is given inside the dialog', () => {
    render(
      <SubmitDialog items={items} folders={[]} nextRevision={5} busy progress="Uploading (1/2 files · 40%)…" onSubmit={vi.fn()} onClose={vi.fn()} />,
    );
    const line = screen.getByRole('status');
    expect(line.textContent).toBe('Uploading (1/2 files · 40%)…');
    expect(screen.getByRole('dialog').contains(line)).toBe(true);
  });

  it('draws only the rows in view of 100,000 pending adds', () => {
    const many = Array.from({ length: 100_000 }, (_, i): SubmitItem => ({ path: `import/f${i}.bin`, change: 'added', needsCheckout: false }));
    open(undefined, undefined, many, []);
    expect(screen.getByText('100000/100000')).toBeTruthy();
    // 220 px of 24 px rows, and 8 rows below.
    expect(document.querySelectorAll('.revision-file-row').length).toBe(18);
    const list = document.querySelector<HTMLElement>('.revision-file-list')!;
    list.scrollTop = 24 * 50_000;
    fireEvent.scroll(list);
    expect(screen.getByText('import/f50000.bin')).toBeTruthy();
    expect(screen.queryByText('import/f0.bin')).toBeNull();
  });
});
