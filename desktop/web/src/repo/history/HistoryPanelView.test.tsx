import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HistoryPanelView, type HistoryInputs } from './HistoryPanelView';
import type { PageRequest, RevisionEntry } from './types';

const user = (name: string) => ({ username: name, displayName: name.toUpperCase(), avatarUrl: null });

function revisions(count: number, changes = 1): RevisionEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    revision: count - i,
    date: `2026-01-${String(1 + (i % 28)).padStart(2, '0')}T00:00:00Z`,
    author: 'ann',
    description: `change ${count - i}`,
    changes: Array.from({ length: changes }, (_, c) => ({ path: `f${c}.txt`, change: c === 0 ? 'added' : 'edited' })),
  }));
}

// A fetcher over a fixed list that answers at once, recording every request.
function server(list: RevisionEntry[]) {
  const requests: PageRequest[] = [];
  const fetchRevisionPage = vi.fn(async (r: PageRequest) => {
    requests.push(r);
    const older = list.filter((e) => r.before === null || e.revision < r.before);
    const page = older.slice(0, r.limit);
    return { ok: true, revisions: page, nextBefore: older.length > r.limit ? page.at(-1)!.revision : null };
  });
  return { requests, fetchRevisionPage };
}

function inputs(over: Partial<HistoryInputs>): HistoryInputs {
  return {
    activeSelection: null,
    historyView: 'list',
    graphViewRequest: null,
    clearGraphViewRequest: () => {},
    requestGraphView: vi.fn(),
    requestRollback: vi.fn(),
    fileHashes: { serverHashes: new Map(), syncedHashes: new Map() },
    fetchRevisionPage: async () => ({ ok: true, revisions: [], nextBefore: null }),
    fetchFileHistories: async () => ({ ok: true, histories: {} }),
    headRevision: 1,
    getUser: user,
    ...over,
  };
}

const settle = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the revision table', () => {
  test('pages of 50, the search 250 ms after the last key, the folder filter and the root', async () => {
    const { requests, fetchRevisionPage } = server(revisions(120));
    const tree = [{ id: 'Demo/', type: 'folder', children: [{ id: 'Demo/docs', type: 'folder', children: [] }] }];
    const props = inputs({ fetchRevisionPage, headRevision: 120 });
    const view = render(<HistoryPanelView {...props} />);
    await settle();
    expect(document.querySelectorAll('tr.history-row')).toHaveLength(50);
    fireEvent.click(screen.getByText('Load older revisions'));
    await settle();
    fireEvent.click(screen.getByText('Load older revisions'));
    await settle();
    expect(document.querySelectorAll('tr.history-row')).toHaveLength(120);
    expect(screen.queryByText('Load older revisions')).toBeNull();
    expect(requests.map((r) => r.before)).toEqual([null, 71, 21]);

    const search = screen.getByPlaceholderText('Search');
    fireEvent.change(search, { target: { value: 'f' } });
    await act(async () => vi.advanceTimersByTime(200));
    fireEvent.change(search, { target: { value: 'fix' } });
    await act(async () => vi.advanceTimersByTime(249));
    expect(requests).toHaveLength(3);
    await act(async () => vi.advanceTimersByTime(1));
    expect(requests.slice(3).map((r) => r.query)).toEqual(['fix']);

    view.rerender(<HistoryPanelView {...props} activeSelection={{ selectedIds: new Set(['Demo/docs']), tree, anchorId: 'Demo/docs' }} />);
    await settle();
    expect(requests.at(-1)).toMatchObject({ paths: ['docs'], before: null, query: 'fix' });
    view.rerender(<HistoryPanelView {...props} activeSelection={{ selectedIds: new Set(['Demo/', 'Demo/docs']), tree, anchorId: 'Demo/' }} />);
    await settle();
    expect(requests.at(-1)!.paths).toEqual([]);
  }, 20_000);

  test('markup in a description is text; a long one is cut at 120 code points with a tooltip', async () => {
    const long = `${'😀'.repeat(119)} x${'y'.repeat(20)}`;
    const list = [
      { revision: 2, date: 'd', author: 'ann', description: '<img src=x onerror=alert(1)>', changes: [] },
      { revision: 1, date: 'd', author: 'ann', description: long, changes: [] },
    ];
    render(<HistoryPanelView {...inputs({ fetchRevisionPage: server(list).fetchRevisionPage })} />);
    await settle();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img[src="x"]')).toBeNull();
    const cell = screen.getByTitle(long);
    expect(cell.textContent).toBe(`${'😀'.repeat(119)}…`);
  });
});

describe('the revision detail', () => {
  test('a 100,000-change revision draws only the rows in view; selection, graph and rollback', async () => {
    const list = revisions(1, 100_000);
    const props = inputs({ fetchRevisionPage: server(list).fetchRevisionPage });
    render(<HistoryPanelView {...props} />);
    await settle();
    fireEvent.click(screen.getByLabelText('Open revision details'));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Revision 1' })).toBeTruthy();
    // 220 px counted until measured: rows 0 to ceil(220 / 24) + 8.
    expect(document.querySelectorAll('.revision-file-row')).toHaveLength(18);
    expect(screen.getByText('100000')).toBeTruthy();

    const listbox = screen.getByRole('listbox');
    fireEvent.click(screen.getByText('f0.txt'));
    fireEvent.click(screen.getByText('f2.txt'), { ctrlKey: true });
    expect(screen.getByText('Show selected in graph view').closest('button')!.disabled).toBe(true);
    fireEvent.keyDown(listbox, { key: 'ArrowUp' });
    fireEvent.keyDown(listbox, { key: 'Enter' });
    expect(screen.getByText('Show selected in graph view').closest('button')!.disabled).toBe(false);
    expect(document.querySelector('.revision-file-row--selected')!.textContent).toContain('f1.txt');

    fireEvent.click(screen.getByText('Revert selected files back to this revision'));
    expect(screen.getByText('Reverting will submit a new revision restoring the selected files to how they were at revision 1.')).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByText('Are you sure?')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Revision 1' })).toBeTruthy();

    fireEvent.click(screen.getByText('Revert selected files back to this revision'));
    fireEvent.click(screen.getByText('I am sure'));
    expect(props.requestRollback).toHaveBeenCalledWith(['f1.txt'], 1);
    expect(screen.queryByRole('dialog')).toBeNull();
  }, 30_000);

  test('a one-file revision starts with it selected; "Show selected in graph view" hands it over', async () => {
    const props = inputs({ fetchRevisionPage: server(revisions(3)).fetchRevisionPage });
    render(<HistoryPanelView {...props} />);
    await settle();
    fireEvent.doubleClick(screen.getByText('change 2'));
    await settle();
    expect(screen.getByText('(Added)')).toBeTruthy();
    fireEvent.click(screen.getByText('Show selected in graph view'));
    expect(props.requestGraphView).toHaveBeenCalledWith('f0.txt');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the graph view', () => {
  const entries = ['A', 'B', 'A', 'C'].map((hash, i) => ({
    revision: i + 1,
    hash,
    change: i === 0 ? 'added' : 'edited',
    author: 'ann',
    date: 'd',
    description: i === 3 ? '' : `v${i}`,
  }));
  const tree = [{ id: 'Demo/', type: 'folder', children: [{ id: 'Demo/a.txt', type: 'file' }, { id: 'Demo/b.txt', type: 'file' }] }];
  const select = (id: string) => ({ selectedIds: new Set([id]), tree, anchorId: id });

  test('cards of the anchor file; a graph request wins until the anchor changes; a card opens its revision', async () => {
    const fetchFileHistories = vi.fn(async (paths: string[]) => ({ ok: true, histories: { [paths[0]!]: [...entries].reverse() } }));
    const list = entries.map((e) => ({ ...e, changes: [{ path: 'a.txt', change: e.change }, { path: 'x', change: 'edited' }] }));
    const clearGraphViewRequest = vi.fn();
    const props = inputs({
      historyView: 'graph',
      fetchFileHistories,
      clearGraphViewRequest,
      fetchRevisionPage: server(list).fetchRevisionPage,
      fileHashes: { serverHashes: new Map([['a.txt', 'C']]), syncedHashes: {} },
    });
    const view = render(<HistoryPanelView {...props} />);
    await settle();
    expect(screen.getByText('Select a file to see its revision graph.')).toBeTruthy();

    view.rerender(<HistoryPanelView {...props} activeSelection={select('Demo/a.txt')} />);
    await settle();
    const cards = [...document.querySelectorAll('.graph-card')];
    expect(cards.map((c) => c.querySelector('.graph-card-version')!.textContent)).toEqual(['1', '2', '2']);
    expect(cards.map((c) => c.className)).toEqual(['graph-card', 'graph-card graph-card--dead', 'graph-card graph-card--current']);
    expect(screen.getByText('(no description)')).toBeTruthy();
    expect(document.querySelectorAll('.graph-edge--dead')).toHaveLength(1);

    view.rerender(<HistoryPanelView {...props} activeSelection={select('Demo/a.txt')} graphViewRequest={{ path: 'b.txt', seq: 1 }} />);
    await settle();
    expect(clearGraphViewRequest).toHaveBeenCalled();
    expect(fetchFileHistories).toHaveBeenLastCalledWith(['b.txt']);
    expect(document.querySelector('.graph-view-file')!.textContent).toBe('b.txt');
    view.rerender(<HistoryPanelView {...props} activeSelection={select('Demo/a.txt')} graphViewRequest={null} />);
    await settle();
    expect(document.querySelector('.graph-view-file')!.textContent).toBe('b.txt');
    view.rerender(<HistoryPanelView {...props} activeSelection={select('Demo/b.txt')} />);
    view.rerender(<HistoryPanelView {...props} activeSelection={select('Demo/a.txt')} />);
    await settle();
    expect(document.querySelector('.graph-view-file')!.textContent).toBe('a.txt');

    fireEvent.keyDown(document.querySelectorAll('.graph-card')[1]!, { key: 'Enter' });
    await settle();
    expect(screen.getByRole('dialog', { name: 'Revision 2' })).toBeTruthy();
    expect(document.querySelector('.revision-file-row--selected')!.textContent).toContain('a.txt');
  });

  test('a failed history shows its error with Retry', async () => {
    let fail = true;
    const fetchFileHistories = vi.fn(async () => (fail ? { ok: false, error: 'Not connected.' } : { ok: true, histories: {} }));
    const tree2 = [{ id: 'Demo/', type: 'folder', children: [{ id: 'Demo/a.txt', type: 'file' }] }];
    render(
      <HistoryPanelView
        {...inputs({ historyView: 'graph', fetchFileHistories })}
        activeSelection={{ selectedIds: new Set(['Demo/a.txt']), tree: tree2, anchorId: 'Demo/a.txt' }}
      />,
    );
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Not connected.');
    fail = false;
    fireEvent.click(screen.getByText('Retry'));
    await settle();
    expect(screen.getByText('No revisions recorded for this file.')).toBeTruthy();
  });
});
