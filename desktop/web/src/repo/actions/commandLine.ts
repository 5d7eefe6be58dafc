// Command lines of the command language for the toolbar actions. The grammar splits words like a
// shell, reads a bare word that starts with "#" as a comment and one that starts with "-" as an
// option, so such words are quoted too.

export function quoteArgument(text: string): string {
  if (text !== '' && !/[\s"'\\]/.test(text) && !text.startsWith('#') && !text.startsWith('-')) return text;
  return `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

export function repoPath(path: string): string {
  return path.startsWith('//') ? path : `//${path}`;
}

export interface LineOptions {
  force?: boolean;
  message?: string | null;
}

export function buildCommandLine(word: string, paths: readonly string[], options: LineOptions = {}): string {
  const words = [word];
  for (const path of paths) words.push(quoteArgument(repoPath(path)));
  if (options.force) words.push('-f');
  const message = options.message;
  if (message !== undefined && message !== null) {
    // "-m -x" would read "-x" as an option; the long form carries the value in the same word.
    if (message.startsWith('-')) words.push(quoteArgument(`--message=${message}`));
    else words.push('-m', quoteArgument(message));
  }
  return words.join(' ');
}
