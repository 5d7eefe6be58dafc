// The console's view of a typed line: the command language's shell-style word splitting, and the
// masking that keeps passwords out of the log and the history.

// The words of `line` as the command grammar splits them, or null when a quote is left open or the
// line ends in a backslash.
export function splitWords(line: string): string[] | null {
  const words: string[] = [];
  let word = '';
  let inWord = false; // a word has begun, even an empty one ("")
  let i = 0;
  const n = line.length;
  while (i < n) {
    const c = line[i]!;
    if (c === ' ' || c === '\t' || c === '\n') {
      if (inWord) {
        words.push(word);
        word = '';
        inWord = false;
      }
      i++;
    } else if (c === '#' && !inWord) {
      const end = line.indexOf('\n', i);
      i = end === -1 ? n : end;
    } else if (c === "'") {
      const close = line.indexOf("'", i + 1);
      if (close === -1) return null;
      word += line.slice(i + 1, close);
      inWord = true;
      i = close + 1;
    } else if (c === '"') {
      inWord = true;
      i++;
      for (;;) {
        if (i >= n) return null;
        const d = line[i]!;
        if (d === '"') {
          i++;
          break;
        }
        if (d === '\\' && i + 1 < n) {
          const e = line[i + 1]!;
          if (e === '$' || e === '`' || e === '"' || e === '\\') {
            word += e;
            i += 2;
            continue;
          }
          if (e === '\n') {
            i += 2;
            continue;
          }
        }
        word += d; // any other backslash stays, with the character after it
        i++;
      }
    } else if (c === '\\') {
      if (i + 1 >= n) return null;
      if (line[i + 1] !== '\n') {
        word += line[i + 1];
        inWord = true;
      }
      i += 2;
    } else {
      word += c;
      inWord = true;
      i++;
    }
  }
  if (inWord) words.push(word);
  return words;
}

export const MASK = '••••••';
const SECRET_COMMANDS = new Set(['adduser', 'password']);

// A command word that carries a password, in any letter case: a mistyped "Password" holds one too.
const takesPassword = (word: string) => SECRET_COMMANDS.has(word.toLowerCase());

interface Reading {
  command: number; // index of the command word, -1 when the line stops before one
  positionals: number[]; // indices of the command's positional words
  clean: boolean; // the whole line was read without a usage error, help or version
}

// The words as the command grammar reads them for `adduser` and `password`, which have no options
// of their own: the global --json and -p/--project anywhere, the command word, then positionals,
// every word after "--" positional too. Anything else (another option, help, a missing value, an
// option twice) ends the reading as unclean.
function readWords(words: readonly string[]): Reading {
  let command = -1;
  const positionals: number[] = [];
  let separated = false;
  let json = false;
  let project = false;
  const stop = (): Reading => ({ command, positionals, clean: false });
  const valueAt = (i: number) => i < words.length && !words[i]!.startsWith('-');
  for (let i = 0; i < words.length; i++) {
    const word = words[i]!;
    if (command >= 0 && separated) {
      positionals.push(i);
    } else if (command >= 0 && word === '--') {
      separated = true;
    } else if (word.length > 2 && word.startsWith('--')) {
      const eq = word.indexOf('=');
      const name = word.slice(2, eq === -1 ? undefined : eq);
      if (name === 'json' && eq === -1 && !json) json = true;
      else if (name === 'project' && !project && (eq !== -1 || valueAt(i + 1))) {
        project = true;
        if (eq === -1) i++;
      } else return stop();
    } else if (word.startsWith('-')) {
      if (word !== '-p' || project || !valueAt(i + 1)) return stop();
      project = true;
      i++;
    } else if (command < 0) {
      command = i;
    } else {
      positionals.push(i);
    }
  }
  return { command, positionals, clean: true };
}

export interface MaskedLine {
  // The text of the "in" line shown in the log.
  shown: string;
  // The text kept in the history (Up recalls it).
  kept: string;
}

// Lines of `adduser` and `password` show the word the grammar takes as the password as a mask, and
// the history keeps the words before it and a space. When the grammar would not read the line as
// such a command with exactly a handle and a password (another letter case, a word too few or too
// many, an option it refuses), every word after the command word is masked. Other lines are shown
// and kept as typed.
export function maskConsoleLine(line: string, quote: (word: string) => string): MaskedLine {
  const asTyped = { shown: line, kept: line };
  const words = splitWords(line);
  if (words === null) return maskUnsplittable(line);
  const reading = readWords(words);
  let at = reading.command;
  if (at >= 0 && !takesPassword(words[at]!)) return asTyped;
  // Stopped before its command word: any password command among the words counts.
  if (at < 0) at = words.findIndex(takesPassword);
  if (at < 0) return asTyped;
  const exact = reading.command === at && SECRET_COMMANDS.has(words[at]!);
  let first = at + 1;
  let masked = (i: number) => i > at;
  if (exact && reading.clean && reading.positionals.length === 2) {
    const password = reading.positionals[1]!;
    first = password;
    masked = (i) => i === password;
  }
  if (first >= words.length) return asTyped;
  const head = words.slice(0, first).map(quote);
  return {
    shown: words.map((word, i) => (masked(i) ? MASK : quote(word))).join(' '),
    kept: `${head.join(' ')} `,
  };
}

// A line the grammar cannot split (an open quote, a trailing backslash) runs nothing, but may
// still hold a password: every blank-separated token after a password command word is masked.
function maskUnsplittable(line: string): MaskedLine {
  const tokens = line.split(/[ \t\n]+/).filter((t) => t !== '');
  // Quotes and backslashes are dropped before comparing, so "adduser" in quotes is found too.
  const at = tokens.findIndex((t) => takesPassword(t.replace(/["'\\]/g, '')));
  if (at === -1 || at + 1 >= tokens.length) return { shown: line, kept: line };
  const head = tokens.slice(0, at + 1).join(' ');
  return { shown: [head, ...tokens.slice(at + 1).map(() => MASK)].join(' '), kept: `${head} ` };
}
