import { act, fireEvent, render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { expect, test, vi } from 'vitest';
import type { Layout } from './layoutTree';
import type { PanelEntry } from './PanelFrame';
import { SplitView } from './SplitView';
import { DragGhost } from './DragGhost';
import { useWorkspaceLayout, type WorkspaceLayoutValue } from './useWorkspaceLayout';

const stored = () => JSON.parse(localStorage.getItem('tsy-layout-v1') ?? 'null') as Record<string, Layout>;

function counting() {
  const renders: Record<string, number> = {};
  const entry = (id: string): PanelEntry => {
    const Body: ComponentType = () => {
      renders[id] = (renders[id] ?? 0) + 1;
      return <p>{id} body</p>;
    };
    return { Component: Body };
  };
  return { renders, panels: { repo: entry('repo'), history: entry('history'), console: entry('console') } };
}

function mount(panels: Partial<Record<string, PanelEntry>>) {
  const seen: { current: WorkspaceLayoutValue | null } = { current: null };
  function Harness() {
    const w = useWorkspaceLayout();
    seen.current = w;
    return (
      <SplitView
        layout={w.layout}
        dragState={w.dragState}
        onResize={w.resizeSplit}
        onEdgeDown={w.startDrag}
        onDropZoneHover={w.updateDragZone}
        panels={panels}
      />
    );
  }
  const view = render(<Harness />);
  return { ...view, get hook() {
    return seen.current!;
  } };
}

test('a gutter drag resizes within 0.15..0.85, sets the cursor meanwhile and renders no panel body again', () => {
  const { renders, panels } = counting();
  const view = mount(panels);
  const container = view.container;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 500, height: 300 } as DOMRect);
  const split = container.querySelector('.split')!;
  expect(split.className).toBe('split split--horizontal');
  expect((split as HTMLElement).style.gridTemplateColumns).toBe('minmax(0, 0.75fr) var(--gutter-size) minmax(0, 0.25fr)');
  expect([...container.querySelectorAll('.split-pane')].map((p) => p.getAttribute('data-path'))).toEqual(['first', 'second']);
  const before = { ...renders };

  // Each pane reports 500 px, so the panes share 1,000 px and start at one half.
  fireEvent.mouseDown(container.querySelector('.split-gutter')!, { clientX: 500 });
  expect(document.body.style.cursor).toBe('col-resize');
  expect(document.body.style.userSelect).toBe('none');
  fireEvent.mouseMove(document, { clientX: 600 });
  expect(view.hook.layout).toMatchObject({ ratio: 0.6 });
  fireEvent.mouseMove(document, { clientX: 1400 });
  expect(view.hook.layout).toMatchObject({ ratio: 0.85 });
  fireEvent.mouseMove(document, { clientX: -400 });
  expect(view.hook.layout).toMatchObject({ ratio: 0.15 });
  fireEvent.mouseUp(document);
  expect(document.body.style.cursor).toBe('');
  expect(document.body.style.userSelect).toBe('');
  fireEvent.mouseMove(document, { clientX: 600 });
  expect(view.hook.layout).toMatchObject({ ratio: 0.15 });

  expect(renders).toEqual(before);
  expect(stored().revision).toMatchObject({ ratio: 0.15 });
});

test('a drag that entered a zone moves the panel there even when released elsewhere', () => {
  const { panels } = counting();
  const view = mount(panels);
  const frame = (id: string) => view.container.querySelector(`[data-panel-id="${id}"]`)!;
  fireEvent.mouseDown(frame('repo').querySelector('.panel-edge--left')!);
  expect(view.hook.dragState!.panelEl).toBe(frame('repo'));
  expect(view.hook.dragState).toMatchObject({ panelId: 'repo', activeZone: null });
  expect(frame('repo').className).toBe('panel-frame panel-frame--dragging');
  expect(frame('repo').querySelector('.drop-overlay')).toBeNull();
  const zones = frame('history').querySelectorAll('.drop-zone');
  expect(zones).toHaveLength(4);
  fireEvent.mouseEnter(frame('history').querySelector('.drop-zone--bottom')!);
  fireEvent.mouseEnter(frame('history').querySelector('.drop-zone--left')!);
  fireEvent.mouseLeave(frame('history').querySelector('.drop-zone--left')!);
  expect(frame('history').querySelector('.drop-zone--active')!.className).toBe('drop-zone drop-zone--left drop-zone--active');
  act(() => view.hook.endDrag());
  expect(view.hook.dragState).toBeNull();
  expect(view.hook.layout).toEqual({ type: 'split', direction: 'horizontal', ratio: 0.5, first: { type: 'leaf', panelId: 'repo' }, second: { type: 'leaf', panelId: 'history' } });

  // A release without a zone changes nothing.
  fireEvent.mouseDown(frame('history').querySelector('.panel-edge--top')!);
  const layout = view.hook.layout;
  act(() => view.hook.endDrag());
  expect(view.hook.layout).toBe(layout);
});

test('tabs, visibility and reset persist; hiding the last panel does nothing', () => {
  localStorage.setItem('tsy-active-workspace', 'organization');
  const view = mount(counting().panels);
  expect(view.hook.activeWorkspace).toBe('organization');
  act(() => view.hook.setActiveWorkspace('revision'));
  act(() => view.hook.toggleVisible('history', false));
  act(() => view.hook.toggleVisible('console', true));
  expect(view.hook.visibility).toEqual({ repo: true, history: false, devices: false, console: true });
  expect(stored().revision).toEqual({ type: 'split', direction: 'vertical', ratio: 0.5, first: { type: 'leaf', panelId: 'repo' }, second: { type: 'leaf', panelId: 'console' } });
  expect(localStorage.getItem('tsy-active-workspace')).toBe('revision');
  act(() => view.hook.toggleVisible('repo', false));
  act(() => view.hook.toggleVisible('console', false));
  expect(view.hook.layout).toEqual({ type: 'leaf', panelId: 'console' });
  act(() => view.hook.resetWindows());
  expect(view.hook.visibility).toMatchObject({ repo: true, history: true, console: false });

  act(() => view.hook.setActiveWorkspace('time'));
  expect(view.hook.layout).toBeNull();
  expect(view.container.querySelector('.split, .panel-frame')).toBeNull();
  act(() => view.hook.setActiveWorkspace('nowhere'));
  expect(view.hook.activeWorkspace).toBe('time');
});

test('a panel whose view fails shows the error in its frame; the other panels and the layout stay', () => {
  const { panels } = counting();
  let broken = true;
  const Failing = () => {
    if (broken) throw new RangeError('Maximum call stack size exceeded');
    return <p>history again</p>;
  };
  const Menu = () => {
    throw new Error('menu failed');
  };
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  try {
    const view = mount({ ...panels, history: { Component: Failing, HeaderMenu: Menu } });
    const history = view.container.querySelector('[data-panel-id="history"]')!;
    expect(history.querySelector('[role="alert"]')!.textContent).toBe('This panel stopped working.Maximum call stack size exceededTry Again');
    expect(history.querySelector('.panel-title')!.textContent).toBe('History');
    expect(history.querySelector('.panel-header-menus')!.textContent).toBe('');
    expect(view.container.querySelector('[data-panel-id="repo"]')!.textContent).toContain('repo body');
    act(() => view.hook.toggleVisible('console', true));
    expect(view.container.querySelector('[data-panel-id="console"]')!.textContent).toContain('console body');
    broken = false;
    fireEvent.click(history.querySelector('button')!);
    expect(history.textContent).toContain('history again');
  } finally {
    quiet.mockRestore();
  }
});

test('showing a panel with no place on the active tab switches to a tab that has one', () => {
  localStorage.setItem('tsy-active-workspace', 'organization');
  const view = mount(counting().panels);
  act(() => view.hook.showPanel('members'));
  expect(view.hook.activeWorkspace).toBe('organization');
  act(() => view.hook.showPanel('repo'));
  expect(view.hook.activeWorkspace).toBe('revision');
  expect(view.hook.visibility.repo).toBe(true);
  act(() => view.hook.toggleVisible('repo', false));
  act(() => view.hook.setActiveWorkspace('administration'));
  act(() => view.hook.showPanel('repo'));
  expect(view.hook.activeWorkspace).toBe('revision');
  expect(view.hook.visibility.repo).toBe(true);
});

test('the drag ghost follows the pointer, 40 px left of and 10 px above it, until the drag ends', () => {
  const drag = { panelId: 'history' as const, panelEl: null, activeZone: null };
  const { container, rerender } = render(<DragGhost dragState={drag} panels={{}} />);
  expect(container.querySelector('.drag-ghost')).toBeNull();
  fireEvent.mouseMove(document, { clientX: 100, clientY: 50 });
  const ghost = container.querySelector<HTMLElement>('.drag-ghost')!;
  expect([ghost.style.left, ghost.style.top]).toEqual(['60px', '40px']);
  expect(ghost.querySelector('.panel-title')!.textContent).toBe('History');
  rerender(<DragGhost dragState={null} panels={{}} />);
  expect(container.querySelector('.drag-ghost')).toBeNull();
});
