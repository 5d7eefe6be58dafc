import { describe, expect, it } from 'vitest';
import { buildCommandLine, quoteArgument } from './commandLine';

describe('quoteArgument', () => {
  it.each([
    ['plain', 'plain'],
    ['', '""'],
    ['two words', '"two words"'],
    ['tab\there', '"tab\there"'],
    ['say "hi"', '"say \\"hi\\""'],
    ['back\\slash', '"back\\\\slash"'],
    ["it's", '"it\'s"'], // quoted, the single quote left as it is
    ['#42', '"#42"'], // a bare leading "#" starts a comment
    ['-x', '"-x"'], // a bare leading "-" is an option
    ['a#b', 'a#b'],
    ['a-b', 'a-b'],
  ])('%j → %s', (text, expected) => {
    expect(quoteArgument(text)).toBe(expected);
  });
});

describe('buildCommandLine', () => {
  it.each([
    ['checkout of one file', ['checkout', ['docs/a.txt']], 'checkout //docs/a.txt'],
    ['a path with a space', ['add', ['art/big tree.png']], 'add "//art/big tree.png"'],
    ['a path with a single quote', ['add', ["it's.txt"]], 'add "//it\'s.txt"'],
    ['already rooted paths keep one prefix', ['pull', ['//docs']], 'pull //docs'],
    ['force', ['revert', ['docs/a.txt'], { force: true }], 'revert //docs/a.txt -f'],
    [
      'submit with files, a folder and a description',
      ['submit', ['notes.txt', 'art/big tree.png', 'old'], { message: 'fix' }],
      'submit //notes.txt "//art/big tree.png" //old -m fix',
    ],
    ['an empty description', ['submit', ['a'], { message: '' }], 'submit //a -m ""'],
    ['a description with quotes and a backslash', ['submit', ['a'], { message: 'say "x" \\o/' }], 'submit //a -m "say \\"x\\" \\\\o/"'],
    ['a description starting with "#"', ['submit', ['a'], { message: '#42' }], 'submit //a -m "#42"'],
    ['a description starting with "-"', ['submit', ['a'], { message: '- fixed it' }], 'submit //a "--message=- fixed it"'],
    ['a one-word description starting with "-"', ['submit', ['a'], { message: '-x' }], 'submit //a "--message=-x"'],
  ] as const)('%s', (_name, [word, paths, options], expected) => {
    expect(buildCommandLine(word, paths, options)).toBe(expected);
  });
});
