import { describe, expect, test } from 'vitest';
import { quoteArgument } from '../actions/commandLine';
import { historyDown, historyUp } from './history';
import { maskConsoleLine, splitWords } from './words';

const quote = quoteArgument;

describe('splitWords', () => {
  test.each([
    ['blanks, tabs and line feeds separate; runs and ends make nothing', ' status \t a\n\nb ', ['status', 'a', 'b']],
    ['a carriage return belongs to the word', 'a\rb', ['a\rb']],
    ['a comment where a word begins runs to the line feed', 'status # note\nx a#b', ['status', 'x', 'a#b']],
    ['only a comment', '# note', []],
    ['touching pieces make one word', 'a"b c"d', ['ab cd']],
    ['an empty pair standing alone is one empty word', 'submit "a b.txt" -m ""', ['submit', 'a b.txt', '-m', '']],
    ["single quotes are literal and may touch", "submit 'it''s' '\\q'", ['submit', 'its', '\\q']],
    ['in double quotes a backslash escapes $ ` " and \\ only', '"\\$\\`\\"\\\\\\q"', ['$`"\\\\q']],
    ['a backslash and line feed vanish, in and out of quotes', 'a\\\nb "c\\\nd"', ['ab', 'cd']],
    ['outside quotes a backslash makes the next character literal', 'a\\ b \\"', ['a b', '"']],
    ['a backslash-newline alone starts no word', 'a \\\n b', ['a', 'b']],
  ])('%s', (_, line, words) => {
    expect(splitWords(line)).toEqual(words);
  });

  test.each([['checkout "//a b.txt'], ["it's"], ['trailing \\'], ['"inner \\"']])('%s is unbalanced', (line) => {
    expect(splitWords(line)).toBeNull();
  });

  test('undoes the page quoting of any word', () => {
    const words = ['', 'a b', 'it\'s', 'back\\slash', 'quo"te', '#42', '- fixed', '//x\ty', 'plain'];
    expect(splitWords(words.map(quote).join(' '))).toEqual(words);
  });
});

describe('maskConsoleLine', () => {
  test.each([
    ['adduser: the password masked', 'adduser @dev2 "s3cret pw"', 'adduser @dev2 ••••••', 'adduser @dev2 '],
    ['a handle after "--" is no option', 'adduser -- -bob s3cret', 'adduser "--" "-bob" ••••••', 'adduser "--" "-bob" '],
    ['a password after "--"', 'password @x -- -s3cret', 'password @x "--" ••••••', 'password @x "--" '],
    ['global options before the command', '--json -p "My Proj" adduser @x pw', '"--json" "-p" "My Proj" adduser @x ••••••', '"--json" "-p" "My Proj" adduser @x '],
    ['an option between command and handle', 'adduser --json @x pw', 'adduser "--json" @x ••••••', 'adduser "--json" @x '],
    ['an option after the password', 'adduser @x pw -p P', 'adduser @x •••••• "-p" P', 'adduser @x '],
    ['the handle re-quoted', "password 'a b' pw", 'password "a b" ••••••', 'password "a b" '],
    // Unsure: every word after the command word.
    ['the handle forgotten', 'password s3cret', 'password ••••••', 'password '],
    ['a word too many', 'password @ann a b', 'password •••••• •••••• ••••••', 'password '],
    ['another letter case', 'Password @me s3cret', 'Password •••••• ••••••', 'Password '],
    ['another letter case after "--"', 'ADDUSER @x -- -s3cret', 'ADDUSER •••••• •••••• ••••••', 'ADDUSER '],
    ['an option the grammar refuses', 'adduser @x s3cret --force', 'adduser •••••• •••••• ••••••', 'adduser '],
    ['an option given twice', 'adduser @x s3cret -p P -p Q', 'adduser •••••• •••••• •••••• •••••• •••••• ••••••', 'adduser '],
    ['help asked for', 'adduser -h @x s3cret', 'adduser •••••• •••••• ••••••', 'adduser '],
    ['a bad option before the command', '--bogus adduser @x s3cret', '"--bogus" adduser •••••• ••••••', '"--bogus" adduser '],
    ['no handle: nothing to hide', 'adduser', 'adduser', 'adduser'],
    ['a project named like the command is a value', '-p adduser status', '-p adduser status', '-p adduser status'],
    ['other commands as typed', 'submit //a -m "x  y"', 'submit //a -m "x  y"', 'submit //a -m "x  y"'],
    ['the word later on is no command', 'status adduser @x pw', 'status adduser @x pw', 'status adduser @x pw'],
    ['help for the command', 'help password', 'help password', 'help password'],
    ['unsplittable: every token after the command', 'adduser @dev2 "s3cret pw', 'adduser •••••• •••••• ••••••', 'adduser '],
    ['unsplittable, quoted command word in another case', '"Password" @ann "pw', '"Password" •••••• ••••••', '"Password" '],
    ['unsplittable other line as typed', 'checkout "//a b.txt', 'checkout "//a b.txt', 'checkout "//a b.txt'],
  ])('%s', (_, line, shown, kept) => {
    expect(maskConsoleLine(line, quote)).toEqual({ shown, kept });
  });

  test('the mask never holds the secret', () => {
    const lines = [
      'adduser @x s3cret',
      'password @x "s3cret"',
      'adduser @x s3cret "open',
      '-p P password @x s3cret',
      'adduser -- -bob s3cret',
      'Password @me s3cret',
      'password s3cret',
      'passWORD -- @x s3cret',
      'adduser @x --project=P s3cret --json',
      'adduser @x s3cret extra',
      '--version adduser @x s3cret',
    ];
    for (const line of lines) {
      const { shown, kept } = maskConsoleLine(line, quote);
      expect(shown + kept, line).not.toContain('s3cret');
    }
  });
});

describe('history cursor', () => {
  const history = ['status', 'status', 'locks'];
  test('Up walks back and stops at the first; Down walks forward and clears past the last', () => {
    let step = historyUp(history, null)!;
    expect(step).toEqual({ cursor: 2, text: 'locks' });
    step = historyUp(history, step.cursor)!;
    step = historyUp(history, step.cursor)!;
    expect(step).toEqual({ cursor: 0, text: 'status' });
    expect(historyUp(history, 0)).toEqual({ cursor: 0, text: 'status' });
    expect(historyDown(history, 1)).toEqual({ cursor: 2, text: 'locks' });
    expect(historyDown(history, 2)).toEqual({ cursor: null, text: '' });
  });

  test('nothing happens with an empty history or without a selected entry', () => {
    expect(historyUp([], null)).toBeNull();
    expect(historyDown(history, null)).toBeNull();
  });
});
