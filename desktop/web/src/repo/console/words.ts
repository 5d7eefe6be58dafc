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

// The index of the first word that is neither a global option nor an option's value.
function commandIndex(words: string[]): number {
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    if (w === '-p' || w === '--project') {
      i++;
      continue;
    }
    if (w.startsWith('-') && w !== '-') continue;
    return i;
  }
  return -1;
}

export interface MaskedLine {
  // The text of the "in" line shown in the log.
  shown: string;
  // The text kept in the history (Up recalls it).
  kept: string;
}

// Lines of `adduser` and `password` show every word after the handle as a mask, and the history
// keeps only the words up to the handle and a space. Other lines are shown and kept as typed.
export function maskConsoleLine(line: string, quote: (word: string) => string): MaskedLine {
  const words = splitWords(line);
  if (words === null) {
    // Unsplittable: look for the command as a blank-separated token and keep up to the word after it.
    const tokens = line.split(/[ \t\n]+/).filter((t) => t !== '');
    // Quotes and backslashes are dropped before comparing, so "adduser" in quotes is found too.
    const at = tokens.findIndex((t) => SECRET_COMMANDS.has(t.replace(/["'\\]/g, '')));
    if (at === -1) return { shown: line, kept: line };
    const cut = tokens.slice(0, at + 2).join(' ');
    return { shown: cut, kept: cut };
  }
  const at = commandIndex(words);
  if (at === -1 || !SECRET_COMMANDS.has(words[at]!)) return { shown: line, kept: line };
  let handle = -1;
  for (let i = at + 1; i < words.length; i++) {
    const w = words[i]!;
    if (w === '-p' || w === '--project') {
      i++;
      continue;
    }
    if (w.startsWith('-') && w !== '-') continue;
    handle = i;
    break;
  }
  if (handle === -1) return { shown: line, kept: line };
  const head = words.slice(0, handle + 1).map(quote);
  const masks = words.slice(handle + 1).map(() => MASK);
  return { shown: [...head, ...masks].join(' '), kept: `${head.join(' ')} ` };
}
