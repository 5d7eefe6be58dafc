import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { FileTree, type FileTreeProps } from './FileTree';
import { buildRootTree, type SourceNode, type StatusDescriptor, type TreeNode, type TreeSort } from './model';

// Counts the status icons drawn, to see which rows a refresh draws again.
const drawnIcons = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../shell/dialogs', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../shell/dialogs')>();
  return {
    ...actual,
    StatusIcon: (props: Parameters<typeof actual.StatusIcon>[0]) => {
      drawnIcons.count += 1;
      return actual.StatusIcon(props);
    },
  };
});

const ROOT = '/ws/';
const d = (kind: string, label: string): StatusDescriptor => ({ kind: kind as StatusDescriptor['kind'], icon: 'assets/x.svg', color: 'orange', label, title: `${label} title`, text: '' });
const file = (name: string): SourceNode => ({ name, type: 'file', sizeBytes: 1536, modifiedMs: Date.UTC(2026, 0, 2, 3, 4) });

function Harness(props: Partial<FileTreeProps> & { initial: TreeNode[]; onSelectSpy?: (ids: string[], anchor: string | null) => void }) {
  const { initial, onSelectSpy, ...rest } = props;
  const [nodes, setNodes] = useState(initial);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [sort, setSort] = useState<TreeSort>({ column: 'name', direction: 'asc' });
  return (
    <FileTree
      nodes={nodes}
      setNodes={(next) => setNodes((list) => (typeof next === 'function' ? next(list) : next))}
      mode="workspace"
      selectedIds={selected}
      anchorId={anchor}
      onSelect={(ids, a) => {
        setSelected(ids);
        setAnchor(a);
        onSelectSpy?.([...ids], a);
      }}
      sort={sort}
      onSort={setSort}
      scrollTop={0}
      onScroll={() => {}}
      visible
      rootId={ROOT}
      statuses={null}
      {...rest}
    />
  );
}

// The rows in their shown order: the list names its row elements in that order for assistive
// tools, while the elements themselves stay in the order they were made.
const rows = (container: HTMLElement) => {
  const items = new Map([...container.querySelectorAll<HTMLElement>('.tree-item')].map((item) => [item.id, item]));
  const owned = container.querySelector('.file-tree')?.getAttribute('aria-owns') ?? '';
  return owned === '' ? [] : owned.split(' ').map((id) => items.get(id)!.querySelector<HTMLElement>('.tree-node')!);
};
// Where a row element is drawn, in rows from the list's top.
const place = (row: HTMLElement) => Number(/translateY\((\d+)px\)/.exec(row.parentElement!.style.transform)![1]) / 22;
const row = (container: HTMLElement, id: string) => rows(container).find((r) => r.dataset.nodeId === id) ?? null!;

describe('FileTree', () => {
  const many = buildRootTree(
    Array.from({ length: 300 }, (_, i) => file(`f${String(i).padStart(4, '0')}.txt`)),
    ROOT,
    ROOT,
    0,
  );

  it('draws only the viewport and overscan, keeping the scroll height, and reports the visible files once', () => {
    const visible = vi.fn();
    const { container } = render(<Harness initial={many} onVisiblePathsChange={visible} />);
    const drawn = rows(container);
    // 600 px / 22 px = 28 rows, plus 12 below.
    expect(drawn.length).toBe(40);
    const list = container.querySelector<HTMLElement>('.file-tree')!;
    expect(list.style.height).toBe(`${301 * 22}px`);
    expect(drawn.map(place)).toEqual(drawn.map((_, i) => i));
    expect(container.querySelectorAll('.tree-item')).toHaveLength(40);
    expect(visible).toHaveBeenCalledTimes(1);
    expect(visible.mock.calls[0]![0]).toHaveLength(39);
    expect(drawn[1]!.textContent).toContain('1.5 KB');
    expect(drawn[1]!.textContent).toContain('2026-01-02 03:04');

    const box = container.querySelector<HTMLElement>('.file-tree-container')!;
    box.scrollTop = 22 * 200;
    fireEvent.scroll(box);
    expect(row(container, `${ROOT}f0200.txt`)).not.toBeNull();
    expect(row(container, `${ROOT}f0000.txt`)).toBeNull();
    expect(visible).toHaveBeenCalledTimes(2);
  });

  it('shift-click selects the range from the flattened list even when the anchor is scrolled away', () => {
    const spy = vi.fn();
    const { container } = render(<Harness initial={many} onSelectSpy={spy} />);
    fireEvent.click(row(container, `${ROOT}f0002.txt`));
    const box = container.querySelector<HTMLElement>('.file-tree-container')!;
    box.scrollTop = 22 * 200;
    fireEvent.scroll(box);
    expect(row(container, `${ROOT}f0002.txt`)).toBeNull();
    fireEvent.click(row(container, `${ROOT}f0210.txt`), { shiftKey: true });
    const [ids, anchor] = spy.mock.calls.at(-1)!;
    expect(ids).toHaveLength(209);
    expect(anchor).toBe(`${ROOT}f0002.txt`);
    // Ctrl toggles; Ctrl+A takes every visible row.
    fireEvent.click(row(container, `${ROOT}f0200.txt`), { ctrlKey: true });
    expect(spy.mock.calls.at(-1)![0]).toHaveLength(208);
    fireEvent.keyDown(box, { key: 'a', ctrlKey: true });
    expect(spy.mock.calls.at(-1)).toEqual([expect.any(Array), ROOT]);
    expect(spy.mock.calls.at(-1)![0]).toHaveLength(301);
  });

  it('drags a selection over rows and ignores the click that ends it', () => {
    const spy = vi.fn();
    const { container } = render(<Harness initial={many} onSelectSpy={spy} />);
    fireEvent.mouseDown(row(container, `${ROOT}f0003.txt`), { button: 0 });
    fireEvent.mouseEnter(row(container, `${ROOT}f0001.txt`));
    fireEvent.mouseUp(window);
    fireEvent.click(row(container, `${ROOT}f0001.txt`));
    expect(spy.mock.calls.at(-1)).toEqual([[`${ROOT}f0001.txt`, `${ROOT}f0002.txt`, `${ROOT}f0003.txt`], `${ROOT}f0003.txt`]);
  });

  it('shows a collapsed folder’s tallies, drops them when expanded, and clicks chips without selecting', () => {
    const tree = buildRootTree([{ name: 'art', type: 'folder', children: [file('a'), file('b'), file('c')] }, file('top')], ROOT, ROOT, 0);
    const statuses = new Map([
      ['art/a', d('checkedOutByMe', 'Checked out')],
      ['art/b', d('checkedOutByMe', 'Checked out')],
      ['art/c', d('modified', 'Modified')],
      ['top', d('notAdded', 'Not added')],
    ]);
    const tally = vi.fn();
    const status = vi.fn();
    const spy = vi.fn();
    const { container } = render(
      <Harness initial={tree} statuses={statuses} onFolderTallyClick={tally} onStatusClick={status} onSelectSpy={spy} />,
    );
    const chips = [...row(container, `${ROOT}art`).querySelectorAll<HTMLElement>('.status-chip')];
    expect(chips.map((c) => [c.textContent, c.getAttribute('aria-label'), c.className])).toEqual([
      ['2', '2 files checked out by you', 'status-chip status-tally status-chip--pale-green'],
      ['1', '1 file modified', 'status-chip status-tally status-chip--orange'],
    ]);
    fireEvent.mouseDown(chips[0]!, { button: 0 });
    fireEvent.click(chips[0]!);
    expect(tally).toHaveBeenCalledWith(expect.objectContaining({ key: 'checkedOutByMe', paths: ['art/a', 'art/b'] }), expect.anything());
    expect(spy).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Not added' }));
    expect(status).toHaveBeenCalledWith(statuses.get('top'), 'top');

    const arrow = () => row(container, `${ROOT}art`).querySelector('.tree-toggle-arrow')!.className;
    expect(arrow()).toContain('icon-image--arrow_right');
    expect(row(container, `${ROOT}art`).querySelector('.tree-icon')!.className).toContain('icon-image--folder');
    expect(row(container, `${ROOT}art/a`)?.querySelector('.tree-icon')?.className ?? '').not.toContain('folder');
    fireEvent.click(row(container, `${ROOT}art`).querySelector('.tree-toggle')!);
    expect(arrow()).toContain('icon-image--arrow_down');
    expect(row(container, `${ROOT}art/a`).querySelector('.tree-icon')!.className).toContain('icon-image--file');
    expect(row(container, `${ROOT}art`).querySelector('.status-chip')).toBeNull();
    expect(row(container, `${ROOT}art/a`).textContent).toContain('Checked out');
  });

  it('marks cut tallies again when a refresh widens or narrows them, and titles only the chip under the pointer', () => {
    // The chips' room: 25 px, a chip 14 px and 7 px a digit.
    const room = vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
      return this.classList.contains('status-tallies') ? 25 : 0;
    });
    const need = vi.spyOn(Element.prototype, 'scrollWidth', 'get').mockImplementation(function (this: Element) {
      if (!this.classList.contains('status-tallies')) return 0;
      return [...this.children].reduce((sum, chip) => sum + 14 + 7 * (chip.textContent?.length ?? 0), 0);
    });
    try {
      const names = 'abcdefghij'.split('');
      const tree = buildRootTree([{ name: 'art', type: 'folder', children: names.map(file) }], ROOT, ROOT, 0);
      const out = d('checkedOutByMe', 'Checked out');
      const statuses = (count: number) => new Map(names.slice(0, count).map((name) => [`art/${name}`, out]));
      const { container, rerender } = render(<Harness initial={tree} statuses={statuses(9)} />);
      const mark = () => row(container, `${ROOT}art`).querySelector('.status-tally-overflow');
      const chip = () => row(container, `${ROOT}art`).querySelector<HTMLElement>('.status-tally')!;
      expect(mark()).toBeNull();
      expect(chip().getAttribute('aria-label')).toBe('9 files checked out by you');
      expect(chip().hasAttribute('title')).toBe(false);

      fireEvent.mouseEnter(chip());
      expect(chip().title).toBe('9 files checked out by you');
      rerender(<Harness initial={tree} statuses={statuses(10)} />);
      expect(mark()).not.toBeNull();
      expect(chip().title).toBe('10 files checked out by you');
      fireEvent.mouseLeave(chip());
      expect(chip().hasAttribute('title')).toBe(false);

      rerender(<Harness initial={tree} statuses={statuses(9)} />);
      expect(mark()).toBeNull();
      expect(chip().hasAttribute('title')).toBe(false);
      expect(chip().getAttribute('aria-label')).toBe('9 files checked out by you');
    } finally {
      room.mockRestore();
      need.mockRestore();
    }
  });

  it('hands a clicked chip the files of its category under the statuses shown, after refreshes that keep its count', () => {
    const tree = buildRootTree([{ name: 'art', type: 'folder', children: [file('a'), file('b'), file('c')] }], ROOT, ROOT, 0);
    const modified = d('modified', 'Modified');
    const outdated = d('outdated', 'Out of date');
    const tally = vi.fn();
    const first = new Map([
      ['art/a', modified],
      ['art/b', outdated],
    ]);
    const { container, rerender } = render(<Harness initial={tree} statuses={first} onFolderTallyClick={tally} />);
    const chip = (label: string) => row(container, `${ROOT}art`).querySelector<HTMLElement>(`[aria-label="${label}"]`)!;
    // a and b swap categories, then b leaves for c: each count stays 1, the files change.
    const swapped = new Map([
      ['art/a', outdated],
      ['art/b', modified],
    ]);
    const moved = new Map([
      ['art/a', outdated],
      ['art/c', modified],
    ]);
    const clicked = () => tally.mock.calls.at(-1)![0].paths;
    fireEvent.click(chip('1 file modified'));
    expect(clicked()).toEqual(['art/a']);
    rerender(<Harness initial={tree} statuses={swapped} onFolderTallyClick={tally} />);
    fireEvent.click(chip('1 file modified'));
    expect(clicked()).toEqual(['art/b']);
    fireEvent.click(chip('1 file outdated'));
    expect(clicked()).toEqual(['art/a']);
    rerender(<Harness initial={tree} statuses={moved} onFolderTallyClick={tally} />);
    fireEvent.click(chip('1 file modified'));
    expect(clicked()).toEqual(['art/c']);
  });

  it('draws again only the rows whose status changed on a refresh', () => {
    const tree = buildRootTree([{ name: 'art', type: 'folder', children: [file('a'), file('b')] }, file('x'), file('y'), file('z')], ROOT, ROOT, 0);
    const modified = d('modified', 'Modified');
    const out = d('checkedOutByMe', 'Checked out');
    const first = new Map([
      ['art/a', out],
      ['art/b', modified],
      ['x', modified],
      ['y', out],
      ['z', modified],
    ]);
    const { container, rerender } = render(<Harness initial={tree} statuses={first} />);
    expect(row(container, `${ROOT}art`).querySelectorAll('.status-chip')).toHaveLength(2);
    // A new answer: y changed; the rest keep their descriptors, the folder's counts stay the same.
    const next = new Map(first);
    next.set('y', d('outdated', 'Out of date'));
    drawnIcons.count = 0;
    rerender(<Harness initial={tree} statuses={next} />);
    expect(row(container, `${ROOT}y`).textContent).toContain('Out of date');
    expect(drawnIcons.count).toBe(1);
    // The folder's modified file goes out of date: its chip for the file checked out stays as drawn.
    const third = new Map(next);
    third.set('art/b', d('outdated', 'Out of date'));
    drawnIcons.count = 0;
    rerender(<Harness initial={tree} statuses={third} />);
    expect([...row(container, `${ROOT}art`).querySelectorAll('.status-tally')].map((chip) => chip.getAttribute('aria-label'))).toEqual([
      '1 file checked out by you',
      '1 file outdated',
    ]);
    expect(drawnIcons.count).toBe(1);
  });

  it('changes only a changed chip’s count and label on a refresh; the handlers act on what is shown', () => {
    const tree = buildRootTree([{ name: 'art', type: 'folder', children: [file('a'), file('b'), file('c')] }, file('x')], ROOT, ROOT, 0);
    const modified = d('modified', 'Modified');
    const out = d('checkedOutByMe', 'Checked out');
    const tally = vi.fn();
    const menu = vi.fn();
    const first = new Map([
      ['art/a', out],
      ['art/b', modified],
      ['x', modified],
    ]);
    const props = { onFolderTallyClick: tally, onContextMenuRow: menu };
    const { container, rerender } = render(<Harness initial={tree} statuses={first} {...props} />);
    const next = new Map(first);
    next.set('art/c', modified);
    const observer = new MutationObserver(() => {});
    observer.observe(container, { subtree: true, attributes: true, characterData: true, childList: true });
    // React writes an element's click handler afresh whenever it is handed a new one.
    const handlerWrites = vi.spyOn(HTMLElement.prototype, 'onclick', 'set');
    try {
      rerender(<Harness initial={tree} statuses={next} {...props} />);
      const changes = observer.takeRecords().map((r) => `${r.type} ${r.attributeName ?? ''} ${(r.target instanceof Element ? r.target : r.target.parentElement)!.getAttribute('aria-label')}`);
      expect(changes.sort()).toEqual(['attributes aria-label 2 files modified', 'characterData  2 files modified']);
      expect(handlerWrites).not.toHaveBeenCalled();
    } finally {
      observer.disconnect();
      handlerWrites.mockRestore();
    }
    const chip = row(container, `${ROOT}art`).querySelector<HTMLElement>('[aria-label="2 files modified"]')!;
    fireEvent.mouseOver(chip);
    expect(chip.title).toBe('2 files modified');
    fireEvent.click(chip);
    expect(tally.mock.calls.at(-1)![0].paths).toEqual(['art/b', 'art/c']);
    // The rows' own handlers follow a node that changed: a right click hands over the node shown.
    fireEvent.doubleClick(row(container, `${ROOT}art`));
    fireEvent.contextMenu(row(container, `${ROOT}art`));
    expect(menu.mock.calls.at(-1)![1]).toMatchObject({ id: `${ROOT}art`, expanded: true });
  });

  it('sorted by status, a refresh reorders collapsed folders and redraws their tallies as a fresh tree would', () => {
    const folder = (name: string) => ({ name, type: 'folder' as const, children: ['a', 'b', 'c', 'd'].map(file) });
    const tree = buildRootTree([folder('f1'), folder('f2'), folder('f3')], ROOT, ROOT, 0);
    const out = d('checkedOutByMe', 'Checked out');
    const first = new Map<string, StatusDescriptor>([
      ['f1/a', out], ['f1/b', out], ['f1/c', out],
      ['f2/a', out], ['f2/b', out],
      ['f3/a', out],
    ]);
    const drawn = (container: HTMLElement) =>
      rows(container)
        .slice(1)
        .map((r) => `${r.dataset.nodeId!.slice(ROOT.length)} ${[...r.querySelectorAll('.status-tally')].map((chip) => chip.textContent).join(',')}`);
    const { container, rerender } = render(<Harness initial={tree} statuses={first} />);
    fireEvent.click(screen.getByRole('button', { name: 'Status' }));
    expect(drawn(container)).toEqual(['f1 3', 'f2 2', 'f3 1']);
    const next = new Map(first);
    for (const name of ['b', 'c', 'd']) next.set(`f3/${name}`, out);
    next.delete('f1/c');
    rerender(<Harness initial={tree} statuses={next} />);
    expect(drawn(container)).toEqual(['f3 4', 'f1 2', 'f2 2']);
    // Back to the first answer, as a fresh tree shows it.
    rerender(<Harness initial={tree} statuses={first} />);
    expect(drawn(container)).toEqual(['f1 3', 'f2 2', 'f3 1']);
  });

  it('opens a file on Enter and leaves an empty folder alone; sorts by a clicked column', () => {
    const tree = buildRootTree([{ name: 'empty', type: 'folder', children: [] }, file('b.txt'), file('a.txt')], ROOT, ROOT, 0);
    const open = vi.fn();
    const spy = vi.fn();
    const { container } = render(<Harness initial={tree} onOpenFile={open} onSelectSpy={spy} />);
    const box = container.querySelector<HTMLElement>('.file-tree-container')!;
    expect(rows(container).map((r) => r.textContent!.split('--')[0])).toEqual([ROOT, 'a.txt1.5 KB2026-01-02 03:04', 'b.txt1.5 KB2026-01-02 03:04', 'empty']);
    fireEvent.click(row(container, `${ROOT}empty`));
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(open).not.toHaveBeenCalled();
    expect(row(container, `${ROOT}empty`).querySelector('.tree-toggle--empty')).not.toBeNull();
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: `${ROOT}b.txt` }));
    expect(spy.mock.calls.at(-1)).toEqual([[`${ROOT}b.txt`], `${ROOT}b.txt`]);

    fireEvent.click(screen.getByRole('button', { name: 'Name ▲' }));
    expect(screen.getByRole('button', { name: 'Name ▼' }).className).toContain('file-tree-header-col--active');
    expect(rows(container)[1]!.dataset.nodeId).toBe(`${ROOT}empty`);
  });

  it('keeps a drawn node in its row element through a scroll and a new order; a node new to the window takes a freed one', () => {
    const pulse = new Set(['f0100.txt', 'f0139.txt']);
    const { container } = render(<Harness initial={many} pulsePaths={pulse} />);
    const box = container.querySelector<HTMLElement>('.file-tree-container')!;
    const scrollTo = (row: number) => {
      box.scrollTop = 22 * row;
      fireEvent.scroll(box);
    };
    const label = (id: string) => row(container, id).querySelector('.tree-label')!;
    const byNode = () => new Map(rows(container).map((r) => [r.dataset.nodeId!, r]));
    // Rows 88 to 139 are drawn: files f0087 to f0138.
    scrollTo(100);
    const before = byNode();
    const pulsing = label(`${ROOT}f0100.txt`);
    const leaving = before.get(`${ROOT}f0087.txt`)!;
    const leavingLabel = leaving.querySelector('.tree-label');
    expect(pulsing.className).toContain('tree-label--pulse');

    // One row further: every node still drawn keeps its element and moves up a row; f0139 takes
    // the element f0087 left, with a name element of its own, so its pulse plays from the start.
    scrollTo(101);
    const after = byNode();
    expect(after.size).toBe(before.size);
    for (const [id, element] of after) if (id !== `${ROOT}f0139.txt`) expect(element).toBe(before.get(id));
    expect(after.get(`${ROOT}f0139.txt`)).toBe(leaving);
    expect(place(leaving)).toBe(140);
    expect(place(after.get(`${ROOT}f0100.txt`)!)).toBe(101);
    expect(label(`${ROOT}f0139.txt`)).not.toBe(leavingLabel);
    expect(label(`${ROOT}f0139.txt`).className).toContain('tree-label--pulse');
    expect(label(`${ROOT}f0100.txt`)).toBe(pulsing);
    // A name without a pulse keeps the element it takes over: f0140 is drawn in f0088's.
    const plain = label(`${ROOT}f0088.txt`);
    scrollTo(102);
    expect(label(`${ROOT}f0140.txt`)).toBe(plain);

    // A new order at the top: the root keeps its element, the last names take the others.
    scrollTo(0);
    const top = byNode();
    fireEvent.click(screen.getByRole('button', { name: 'Name ▲' }));
    const reversed = rows(container);
    expect(reversed.slice(0, 3).map((r) => r.dataset.nodeId)).toEqual([ROOT, `${ROOT}f0299.txt`, `${ROOT}f0298.txt`]);
    expect(reversed[0]).toBe(top.get(ROOT));
    expect(new Set(reversed)).toEqual(new Set(top.values()));
    expect(reversed.map(place)).toEqual(reversed.map((_, i) => i));
  });

  it('moves the row elements of a new order to their places, each still showing its node', () => {
    const tree = buildRootTree([file('a.txt'), file('b.txt'), file('c.txt')], ROOT, ROOT, 0);
    const { container } = render(<Harness initial={tree} />);
    const before = rows(container);
    const made = [...container.querySelectorAll('.tree-item')];
    fireEvent.click(screen.getByRole('button', { name: 'Name ▲' }));
    const after = rows(container);
    expect(after.map((r) => r.dataset.nodeId)).toEqual([ROOT, `${ROOT}c.txt`, `${ROOT}b.txt`, `${ROOT}a.txt`]);
    expect(after).toEqual([before[0], before[3], before[2], before[1]]);
    expect(after.map((r) => r.querySelector('.tree-label')!.textContent)).toEqual([ROOT, 'c.txt', 'b.txt', 'a.txt']);
    expect(after.map(place)).toEqual([0, 1, 2, 3]);
    // Every other row is striped; a selected row draws its own background instead.
    const striped = () => rows(container).map((r) => r.parentElement!.classList.contains('tree-item--alt'));
    expect(striped()).toEqual([false, true, false, true]);
    fireEvent.click(after[3]!);
    expect(striped()).toEqual([false, true, false, false]);
    // The elements themselves stay where they were made.
    expect([...container.querySelectorAll('.tree-item')]).toEqual(made);
  });

  it('moves Tab among the rows’ buttons in their shown order, whatever the elements’ order', () => {
    const tree = buildRootTree([file('a.txt'), file('b.txt'), file('c.txt')], ROOT, ROOT, 0);
    const statuses = new Map(['a.txt', 'b.txt', 'c.txt'].map((name) => [name, d('modified', `Edited ${name}`)]));
    const { container } = render(<Harness initial={tree} statuses={statuses} />);
    fireEvent.click(screen.getByRole('button', { name: 'Name ▲' }));
    const chip = (name: string) => screen.getByRole('button', { name: `Edited ${name}` });
    const inPage = [...container.querySelectorAll<HTMLElement>('.file-tree button:not([tabindex="-1"])')];
    // Shown c, b, a; the elements stay a, b, c.
    expect(inPage).toEqual([chip('a.txt'), chip('b.txt'), chip('c.txt')]);
    chip('c.txt').focus();
    expect(fireEvent.keyDown(chip('c.txt'), { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(chip('b.txt'));
    expect(fireEvent.keyDown(chip('b.txt'), { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(chip('c.txt'));
    // Past the last shown button the browser takes over from the list's last button in the page.
    chip('a.txt').focus();
    expect(fireEvent.keyDown(chip('a.txt'), { key: 'Tab' })).toBe(true);
    expect(document.activeElement).toBe(chip('c.txt'));
    expect(fireEvent.keyDown(chip('c.txt'), { key: 'Tab', shiftKey: true })).toBe(true);
    expect(document.activeElement).toBe(chip('a.txt'));
  });

  it('takes the keyboard focus on a press on a column header too', () => {
    const { container } = render(<Harness initial={many} />);
    const box = container.querySelector<HTMLElement>('.file-tree-container')!;
    const size = screen.getByRole('button', { name: 'Size' });
    // The button itself must not keep the focus away from the tree.
    expect(fireEvent.mouseDown(size, { button: 0 })).toBe(false);
    expect(document.activeElement).toBe(box);
    fireEvent.click(size);
    expect(document.activeElement).toBe(box);
  });

  it('clears the selection and offers Select All on a right click below the rows', () => {
    const spy = vi.fn();
    const empty = vi.fn();
    const { container } = render(<Harness initial={many} onSelectSpy={spy} onContextMenuEmpty={empty} />);
    fireEvent.contextMenu(container.querySelector('.file-tree')!);
    expect(spy.mock.calls.at(-1)).toEqual([[], null]);
    act(() => empty.mock.calls[0]![1].selectAll());
    expect(spy.mock.calls.at(-1)![0]).toHaveLength(301);
  });

  // Last: the pictures made here stay made for the rest of the file.
  it('draws a tally’s icon as the chip’s background once its colour is known, else as an icon element', () => {
    const tree = buildRootTree([{ name: 'art', type: 'folder', children: [file('a'), file('b')] }], ROOT, ROOT, 0);
    const statuses = new Map([
      ['art/a', d('checkedOutByMe', 'Checked out')],
      ['art/b', d('modified', 'Modified')],
    ]);
    const chips = (container: HTMLElement) => [...row(container, `${ROOT}art`).querySelectorAll<HTMLElement>('.status-tally')];
    const unknown = render(<Harness initial={tree} statuses={statuses} />);
    expect(chips(unknown.container).map((c) => [c.className, c.querySelectorAll('.status-icon').length, c.style.backgroundImage])).toEqual([
      ['status-chip status-tally status-chip--pale-green', 1, ''],
      ['status-chip status-tally status-chip--orange', 1, ''],
    ]);
    unknown.unmount();
    document.documentElement.style.setProperty('--status-pale-green', '#8fd19e');
    document.documentElement.style.setProperty('--status-orange', '#e8a33d');
    try {
      const { container } = render(<Harness initial={tree} statuses={statuses} />);
      const drawn = chips(container);
      expect(drawn.map((c) => [c.className, c.querySelectorAll('.status-icon').length, c.textContent])).toEqual([
        ['status-chip status-tally status-chip--pale-green status-tally--picture', 0, '1'],
        ['status-chip status-tally status-chip--orange status-tally--picture', 0, '1'],
      ]);
      expect(decodeURIComponent(drawn[0]!.style.backgroundImage)).toContain('fill="#8fd19e"');
      expect(decodeURIComponent(drawn[1]!.style.backgroundImage)).toContain('fill="#e8a33d"');
    } finally {
      document.documentElement.style.removeProperty('--status-pale-green');
      document.documentElement.style.removeProperty('--status-orange');
    }
  });
});
