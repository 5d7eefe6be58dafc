import { act, fireEvent, render } from '@testing-library/react';
import { expect, test } from 'vitest';
import { FileTreeTabProvider, useFileTreeTab } from '../repo/fileTreeTab';
import { SplitView } from '../shell/layout';
import { SettingsProvider } from '../shell/settings';
import { PANELS } from './panels';

// The real frames, headers and icons around empty bodies: the panels' own stores are not mounted here.
const HEADERS_ONLY = Object.fromEntries(
  Object.entries(PANELS).map(([id, entry]) => [id, { ...entry, Component: () => null }]),
) as unknown as typeof PANELS;

test('the repository icon follows the tree tab; the header buttons act on the view state', () => {
  let tab: ReturnType<typeof useFileTreeTab> | null = null;
  function Probe() {
    tab = useFileTreeTab();
    return null;
  }
  const { container } = render(
    <SettingsProvider>
      <FileTreeTabProvider toggleVisible={() => {}} visibility={{}} loginSeq={0} openModal={() => {}}>
        <Probe />
        <SplitView
          layout={{ type: 'split', direction: 'horizontal', ratio: 0.75, first: { type: 'leaf', panelId: 'repo' }, second: { type: 'leaf', panelId: 'history' } }}
          dragState={null}
          onResize={() => {}}
          onEdgeDown={() => {}}
          onDropZoneHover={() => {}}
          panels={HEADERS_ONLY}
        />
      </FileTreeTabProvider>
    </SettingsProvider>,
  );
  const icon = () => container.querySelector('[data-panel-id="repo"] .panel-icon')!;
  expect(icon().className).toBe('panel-icon panel-icon--filetree panel-icon--filetree-workspace');
  act(() => tab!.setTab('repo'));
  expect(icon().className).toBe('panel-icon panel-icon--filetree panel-icon--filetree-repo');
  expect(container.querySelector('[data-panel-id="history"] .panel-icon')!.className).toBe('panel-icon panel-icon--history');
  expect(container.querySelector('[data-panel-id="history"] .panel-title')!.textContent).toBe('History');

  const graph = container.querySelector('[data-panel-id="history"] .panel-header-menu')!;
  expect(graph.textContent).toBe('Graph View');
  fireEvent.click(graph);
  expect(graph.textContent).toBe('List View');
  expect(tab!.historyView).toBe('graph');

  const changes = container.querySelector('.panel-header-menu--changes')!;
  expect(changes.textContent).toBe('List Changes');
  fireEvent.click(changes);
  fireEvent.click(changes);
  expect(tab!.listChangesRequest).toEqual({ seq: 2 });
  act(() => tab!.setHasPendingChanges(true));
  expect(changes.querySelector('.panel-header-shimmer')!.getAttribute('aria-hidden')).toBe('true');
});
