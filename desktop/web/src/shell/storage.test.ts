import { describe, expect, test, vi } from 'vitest';
import { flush } from '../testing/fakeShell';
import { ownValue, readStored, syncFromNative, toMap, writeStored, writeThrough } from './storage';

describe('readStored', () => {
  test.each([
    ['missing', null, { a: 1 }],
    ['empty', '', { a: 1 }],
    ['unparsable', '{oops', { a: 1 }],
    ['an array where an object is expected', '[1,2]', { a: 1 }],
    ['a string where an object is expected', '"text"', { a: 1 }],
    ['null where an object is expected', 'null', { a: 1 }],
  ])('falls back when the value is %s', (_, stored, fallback) => {
    if (stored !== null) localStorage.setItem('tsy-x', stored);
    expect(readStored('tsy-x', fallback)).toBe(fallback);
  });

  test('answers a value of the fallback kind', () => {
    writeStored('tsy-x', { b: 2 });
    expect(readStored('tsy-x', {})).toEqual({ b: 2 });
    writeStored('tsy-y', ['p']);
    expect(readStored('tsy-y', [] as string[])).toEqual(['p']);
  });

  test('a storage that throws gives the fallback and swallows writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readStored('tsy-x', 7)).toBe(7);
    expect(() => writeStored('tsy-x', 1)).not.toThrow();
  });
});

test('maps keyed by outside text treat __proto__ as a plain key', () => {
  const map = toMap<string>(JSON.parse('{"__proto__":"fp1","constructor":"fp2"}'));
  expect(ownValue(map, '__proto__')).toBe('fp1');
  expect(ownValue(map, 'constructor')).toBe('fp2');
  expect(ownValue(map, 'toString')).toBeUndefined();
  expect(Object.getPrototypeOf(map)).toBeNull();
  expect(({} as Record<string, unknown>).polluted).toBeUndefined();
});

describe('syncFromNative', () => {
  test.each([
    ['a native text replaces the local value', async () => 'native', 'local', 'native', 0],
    ['an empty native store is seeded from the local value', async () => null, 'local', 'local', 1],
    ['an empty native store with nothing local pushes nothing', async () => null, null, null, 0],
    ['an absent native side changes nothing', async () => undefined, 'local', 'local', 0],
    [
      'a failing load counts as absent',
      async () => {
        throw new Error('x');
      },
      'local',
      'local',
      0,
    ],
  ])('%s', async (_, load, local, expected, pushes) => {
    if (local !== null) localStorage.setItem('tsy-k', local);
    const push = vi.fn(async () => {});
    await syncFromNative('tsy-k', load, push);
    expect(localStorage.getItem('tsy-k')).toBe(expected);
    expect(push).toHaveBeenCalledTimes(pushes);
    if (pushes) expect(push).toHaveBeenCalledWith('local');
  });

  test('a failing push is ignored', async () => {
    localStorage.setItem('tsy-k', 'local');
    await expect(
      syncFromNative('tsy-k', async () => null, async () => Promise.reject(new Error('down'))),
    ).resolves.toBeUndefined();
  });
});

test('writeThrough writes locally at once and pushes later, ignoring a failure', async () => {
  const push = vi.fn(() => Promise.reject(new Error('native down')));
  writeThrough('tsy-k', 'text', push);
  expect(localStorage.getItem('tsy-k')).toBe('text');
  expect(push).not.toHaveBeenCalled();
  await flush();
  expect(push).toHaveBeenCalledWith('text');
});
