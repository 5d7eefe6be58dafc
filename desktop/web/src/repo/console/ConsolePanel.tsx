// The console: the page-wide log and a prompt that runs command lines as the signed-in user.
// Passwords typed for adduser and password are masked in the log and never kept in the history.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useConnection } from '../../shell/connection';
import { useConsoleLog, type ConsoleLine } from '../../shell/consoleLog';
import { useServerData } from '../../shell/serverData';
import { quoteArgument } from '../actions/commandLine';
import { historyDown, historyUp } from './history';
import { runConsoleLine } from './runConsoleLine';
import { maskConsoleLine } from './words';

const LINE_CLASS: Record<ConsoleLine['type'], string> = {
  in: 'console-line console-line--input',
  out: 'console-line console-line--out',
  err: 'console-line console-line--error',
};

export function ConsolePanel() {
  const connection = useConnection();
  const { refreshUsers, refreshDepotTree, refreshLocks } = useServerData();
  const { lines, appendLine, history, appendHistory } = useConsoleLog();
  const [input, setInput] = useState('');
  const [running, setRunning] = useState(false);
  const [cursor, setCursor] = useState<number | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const { api, orgName, projectName, account, deviceId, activeProjectId, workspacePath, refreshProjects } = connection;

  useEffect(() => {
    const el = container.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  // The input was disabled while the line ran; give it the focus back when it ends.
  const wasRunning = useRef(false);
  useEffect(() => {
    if (wasRunning.current && !running) field.current?.focus();
    wasRunning.current = running;
  }, [running]);

  const submit = async () => {
    const text = input.trim();
    if (!text || running || !api) return;
    const { shown, kept } = maskConsoleLine(text, quoteArgument);
    setInput('');
    appendHistory(kept);
    setCursor(null);
    appendLine({ type: 'in', text: shown });
    setRunning(true);
    try {
      const { result } = await runConsoleLine(
        text,
        { api, account, deviceId, activeProjectId, projectName, workspacePath },
        { refreshDepotTree, refreshLocks, refreshUsers, refreshProjects },
      );
      const output = result.output || (result.ok ? '' : 'No response.');
      appendLine({ type: result.ok ? 'out' : 'err', text: output });
    } finally {
      setRunning(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void submit();
    } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      const step = event.key === 'ArrowUp' ? historyUp(history, cursor) : historyDown(history, cursor);
      if (!step) return;
      setCursor(step.cursor);
      setInput(step.text);
    }
  };

  const deviceName = account?.deviceName || connection.deviceName;
  const banner = `Connected to ${orgName ?? ''}${projectName ? ` / ${projectName}` : ''} as ${account?.username ?? ''} (${deviceName})`;
  return (
    <div
      ref={container}
      className="console-container"
      onClick={() => {
        // A click focuses the prompt, unless it ended a text selection in the log.
        if (!window.getSelection()?.toString()) field.current?.focus();
      }}
    >
      <div className="console-banner">{banner}</div>
      <div className="console-modules">Type "help" for a list of commands.</div>
      {lines.map((line, index) => (
        <div key={index} className={LINE_CLASS[line.type]}>
          {line.type === 'in' ? `> ${line.text}` : line.text}
        </div>
      ))}
      <div className="console-prompt">
        <span className="console-prompt-symbol">&gt;</span>
        <input
          ref={field}
          className="console-input"
          value={input}
          disabled={running}
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          aria-label="Console command"
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
    </div>
  );
}
