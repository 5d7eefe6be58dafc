import { expect, test } from 'vitest';
import { formatSize, parseSize } from './sizeText';

test.each([
  [null, '--'],
  [undefined, '--'],
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '1.5 KB'],
  [204_800, '200 KB'],
  [1_048_575, '1024 KB'],
  [2_097_152, '2 MB'],
  [104_857_600, '100 MB'],
  [1024 ** 4 * 2048, '2048 TB'],
])('formatSize(%j) is %j', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

test.each([
  ['--', 0],
  ['', 0],
  ['1023 B', 1023],
  ['1.5 KB', 1536],
  ['2mb', 2 * 1024 ** 2],
  ['  3  Gb ', 3 * 1024 ** 3],
  ['1 TB', 1024 ** 4],
  ['512', 512],
  ['1.5 PB', 0],
  ['KB', 0],
  ['-3 B', 0],
])('parseSize(%j) is %j', (text, bytes) => {
  expect(parseSize(text)).toBe(bytes);
});
