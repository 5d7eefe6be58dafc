import { act, renderHook } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { expect, test, vi } from 'vitest';
import type { PanelId } from '../shell/layout';
import { EMPTY_SELECTION, FileTreeTabProvider, useFileTreeTab, type RollbackRequest } from './fileTreeTab';

// `panel`: a stand-in for a mounted Repository panel, which takes each rollback request.
function setup(visibility: Partial<Record<PanelId, boolean>>, { panel = false } = {}) {
  const toggleVisible = vi.fn();
  const showPanelElsewhere = vi.fn();
  const taken: RollbackRequest[] = [];
  const props = { visibility, loginSeq: 1 };
  function Panel() {
    const { rollbackRequest, clearRollbackRequest } = useFileTreeTab();
    useEffect(() => {
      if (!rollbackRequest) return;
      taken.push(rollbackRequest);
      clearRollbackRequest();
    }, [rollbackRequest, clearRollbackRequest]);
    return null;
  }
  const wrapper = ({ children }: { children: ReactNode }) => (
    <FileTreeTabProvider
      toggleVisible={toggleVisible}
      visibility={props.visibility}
      showPanelElsewhere={showPanelElsewhere}
      loginSeq={props.loginSeq}
      openModal={() => {}}
    >
      {panel ? <Panel /> : null}
      {children}
    </FileTreeTabProvider>
  );
  const hook = renderHook(() => useFileTreeTab(), { wrapper });
  return { hook, toggleVisible, showPanelElsewhere, taken, props };
}

test('starts on the Workspace tab with empty selections and the list view', () => {
  const { hook } = setup({});
  expect(hook.result.current).toMatchObject({ tab: 'workspace', historyView: 'list', hasPendingChanges: false, highlightRequest: null });
  expect(hook.result.current.activeSelection).toBe(EMPTY_SELECTION);
  expect(hook.result.current.fileHashes.serverHashes.size).toBe(0);
});

test('a highlight shows the hidden Repository panel and switches to the Server tree; each request is new', () => {
  const { hook, toggleVisible } = setup({ repo: false, history: true });
  act(() => hook.result.current.requestHighlightFiles(['a.txt']));
  expect(toggleVisible).toHaveBeenCalledWith('repo', true);
  expect(hook.result.current.tab).toBe('repo');
  expect(hook.result.current.highlightRequest).toEqual({ paths: ['a.txt'], seq: 1 });
  act(() => hook.result.current.clearHighlightRequest());
  act(() => hook.result.current.requestHighlightFiles(['a.txt']));
  expect(hook.result.current.highlightRequest).toEqual({ paths: ['a.txt'], seq: 2 });
});

test('a rollback shows Repository without switching the tab; a graph request shows History in graph view', () => {
  const { hook, toggleVisible, taken } = setup({ repo: false, history: false }, { panel: true });
  act(() => hook.result.current.requestRollback(['a.txt'], 4));
  expect(toggleVisible).toHaveBeenCalledWith('repo', true);
  expect(hook.result.current.tab).toBe('workspace');
  expect(taken).toEqual([{ paths: ['a.txt'], revision: 4, seq: 1 }]);
  expect(hook.result.current.rollbackRequest).toBeNull();
  act(() => hook.result.current.requestGraphView('b.txt'));
  expect(toggleVisible).toHaveBeenLastCalledWith('history', true);
  expect(hook.result.current).toMatchObject({ historyView: 'graph', graphViewRequest: { path: 'b.txt', seq: 1 } });
});

test('a rollback asked where Repository has no place shows it elsewhere; one no panel takes at once is dropped', () => {
  const { hook, toggleVisible, showPanelElsewhere } = setup({ history: true, availability: true });
  act(() => hook.result.current.requestRollback(['a.txt'], 4));
  expect(showPanelElsewhere).toHaveBeenCalledWith('repo');
  expect(toggleVisible).not.toHaveBeenCalled();
  // No Repository panel came up to take it: it is gone, not kept for one that opens later.
  expect(hook.result.current.rollbackRequest).toBeNull();
});

test('panels already shown are left alone; a new sign-in resets the tab and the history view', () => {
  const { hook, toggleVisible, props } = setup({ repo: true, history: true });
  act(() => {
    hook.result.current.requestHighlightFiles(['x']);
    hook.result.current.requestGraphView('x');
  });
  expect(toggleVisible).not.toHaveBeenCalled();
  const selection = { selectedIds: new Set(['Demo/x']), tree: [], anchorId: 'Demo/x' };
  act(() => hook.result.current.setRepoSelection(selection));
  expect(hook.result.current.activeSelection).toBe(selection);
  props.loginSeq = 2;
  hook.rerender();
  expect(hook.result.current).toMatchObject({ tab: 'workspace', historyView: 'list' });
});

test('useFileTreeTab outside its provider throws', () => {
  expect(() => renderHook(() => useFileTreeTab())).toThrow('useFileTreeTab must be used within FileTreeTabProvider');
});
