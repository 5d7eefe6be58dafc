// The page-wide console log and the history of typed command lines, kept in memory for the page's
// life. Every append builds on the latest list, so concurrent writers never lose a line. The log
// keeps its last 5,000 lines and the history its last 500 entries.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export interface ConsoleLine {
  type: 'in' | 'out' | 'err';
  text: string;
}

export interface ConsoleLogValue {
  lines: ConsoleLine[];
  appendLine: (line: ConsoleLine) => void;
  history: string[];
  appendHistory: (text: string) => void;
}

export const LOG_LIMIT = 5000;
export const HISTORY_LIMIT = 500;

function appendBounded<T>(list: T[], item: T, limit: number): T[] {
  return list.length < limit ? [...list, item] : [...list.slice(list.length - limit + 1), item];
}

const ConsoleContext = createContext<ConsoleLogValue | null>(null);

export function ConsoleProvider({ children }: { children: ReactNode }) {
  const [lines, setLines] = useState<ConsoleLine[]>([]);
  const [history, setHistory] = useState<string[]>([]);
  const appendLine = useCallback((line: ConsoleLine) => setLines((previous) => appendBounded(previous, line, LOG_LIMIT)), []);
  const appendHistory = useCallback((text: string) => setHistory((previous) => appendBounded(previous, text, HISTORY_LIMIT)), []);
  const value = useMemo(() => ({ lines, appendLine, history, appendHistory }), [lines, appendLine, history, appendHistory]);
  return <ConsoleContext.Provider value={value}>{children}</ConsoleContext.Provider>;
}

export function useConsoleLog(): ConsoleLogValue {
  const value = useContext(ConsoleContext);
  if (!value) throw new Error('useConsoleLog must be used within ConsoleProvider');
  return value;
}
