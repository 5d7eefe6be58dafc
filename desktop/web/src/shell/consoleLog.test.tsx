import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { expect, test } from 'vitest';
import { ConsoleProvider, HISTORY_LIMIT, LOG_LIMIT, useConsoleLog } from './consoleLog';

const wrapper = ({ children }: { children: ReactNode }) => <ConsoleProvider>{children}</ConsoleProvider>;

test('two writers appending in one turn keep both lines, in order', () => {
  const { result } = renderHook(() => ({ a: useConsoleLog(), b: useConsoleLog() }), { wrapper });
  act(() => {
    result.current.a.appendLine({ type: 'in', text: 'status' });
    result.current.b.appendLine({ type: 'err', text: 'not logged in' });
    result.current.a.appendHistory('status');
    result.current.a.appendHistory('status');
  });
  expect(result.current.a.lines).toEqual([
    { type: 'in', text: 'status' },
    { type: 'err', text: 'not logged in' },
  ]);
  expect(result.current.b.history).toEqual(['status', 'status']);
});

test('the append functions keep their identity; the record changes only with the lists', () => {
  const { result, rerender } = renderHook(() => useConsoleLog(), { wrapper });
  const first = result.current;
  rerender();
  expect(result.current).toBe(first);
  act(() => first.appendLine({ type: 'out', text: 'ok' }));
  expect(result.current).not.toBe(first);
  expect(result.current.appendLine).toBe(first.appendLine);
  expect(result.current.appendHistory).toBe(first.appendHistory);
});

test('the log outlives a reader that is closed and opened again', () => {
  const Reader = () => <div data-testid="count">{useConsoleLog().lines.length}</div>;
  let append: ReturnType<typeof useConsoleLog>['appendLine'] = () => {};
  const Writer = () => {
    append = useConsoleLog().appendLine;
    return null;
  };
  const view = (open: boolean) => (
    <ConsoleProvider>
      <Writer />
      {open ? <Reader /> : null}
    </ConsoleProvider>
  );
  const { rerender, queryByTestId } = render(view(true));
  act(() => append({ type: 'out', text: 'one' }));
  rerender(view(false));
  act(() => append({ type: 'out', text: 'two' }));
  rerender(view(true));
  expect(queryByTestId('count')!.textContent).toBe('2');
});

test('useConsoleLog outside its provider throws', () => {
  const Probe = () => {
    useConsoleLog();
    return null;
  };
  expect(() => render(<Probe />)).toThrow('useConsoleLog must be used within ConsoleProvider');
});

test('the log keeps its last 5,000 lines and the history its last 500 entries', () => {
  const { result } = renderHook(() => useConsoleLog(), { wrapper });
  act(() => {
    for (let i = 0; i < LOG_LIMIT + 3; i++) result.current.appendLine({ type: 'out', text: `l${i}` });
    for (let i = 0; i < HISTORY_LIMIT + 2; i++) result.current.appendHistory(`h${i}`);
  });
  expect(result.current.lines).toHaveLength(5000);
  expect(result.current.lines[0]!.text).toBe('l3');
  expect(result.current.lines.at(-1)!.text).toBe('l5002');
  expect(result.current.history).toHaveLength(500);
  expect(result.current.history[0]).toBe('h2');
});
