import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { buildNativeBridge, installBridge, loadNativeModules } from '../../shell/bridge';
import { deferred } from '../../testing/fakeFetch';
import { flush, installFakeShell } from '../../testing/fakeShell';
import { useWorkspaceRead, type Listing } from './useWorkspaceRead';

describe('useWorkspaceRead', () => {
  it('shares one follow-up read among calls made while a read runs, settling when it is done', async () => {
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    const shell = installFakeShell({
      read_workspace_tree: () => {
        const d = deferred<unknown>();
        answers.push(d);
        return d.promise;
      },
    });
    installBridge(buildNativeBridge(await loadNativeModules(), 'linux'));
    const listings: (Listing | null)[] = [];
    const { result } = renderHook(() => useWorkspaceRead('/ws', (l) => listings.push(l)));
    await act(() => flush());
    expect(result.current.readState.kind).toBe('loading');

    const first = result.current.reloadWorkspace();
    const second = result.current.reloadWorkspace();
    expect(second).toBe(first);
    const settled = vi.fn();
    void first.then(settled);

    await act(async () => {
      answers[0]!.resolve({ ok: true, children: [{ name: 'old.txt', type: 'file' }] });
      await flush();
    });
    expect(shell.invoked('read_workspace_tree')).toHaveLength(2);
    expect(settled).not.toHaveBeenCalled();

    await act(async () => {
      answers[1]!.resolve({ ok: true, children: [{ name: 'new.txt', type: 'file' }] });
      await flush();
    });
    expect(settled).toHaveBeenCalled();
    expect(listings.at(-1)?.answer.children).toEqual([{ name: 'new.txt', type: 'file' }]);
    expect(result.current.readState.kind).toBe('ready');

    // A failed read reports its error.
    const third = result.current.reloadWorkspace();
    await act(async () => {
      answers[2]!.resolve({ ok: false, error: 'Permission denied' });
      await third;
    });
    expect(result.current.readState).toEqual({ kind: 'error', error: 'Permission denied' });
    expect(listings.at(-1)).toBeNull();
  });
});
