import { describe, expect, it } from 'vitest';
import { folderLabel, folderNameError } from './folderName';

const siblings = ['Art', 'notes.txt'];

describe('new folder names', () => {
  it.each([
    ['', 'Enter a folder name.'],
    ['   ', 'Enter a folder name.'],
    ['..', 'Enter a folder name.'],
    ['a/b', 'A folder name can\'t contain / \\ : * ? " < > or |.'],
    ['what?', 'A folder name can\'t contain / \\ : * ? " < > or |.'],
    ['a.', "A folder name can't end with a dot."],
    ['Aux.txt', '"Aux.txt" is a reserved name on Windows.'],
    ['lpt9', '"lpt9" is a reserved name on Windows.'],
    ['  Art  ', 'An item named "Art" already exists here.'],
    ['art', null],
    ['com10', null],
    ['  New  ', null],
  ])('%j → %j', (name, error) => {
    expect(folderNameError(name, siblings)).toBe(error);
  });

  it('labels a folder by its last segment', () => {
    expect(folderLabel('/home/me/work/')).toBe('work');
    expect(folderLabel('C:\\Users\\me\\proj\\\\')).toBe('proj');
    expect(folderLabel('/')).toBe('/');
  });
});
