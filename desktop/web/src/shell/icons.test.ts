import { expect, test } from 'vitest';
import { iconClass } from './icons';

const rules = () =>
  [...document.querySelectorAll('style[data-icons]')].flatMap((style) => [...(style as HTMLStyleElement).sheet!.cssRules].map((rule) => rule.cssText));

test('an icon class draws the icon file as the page addresses it, one rule however often it is used', () => {
  expect(iconClass('folder')).toBe('icon-image icon-image--folder');
  iconClass('folder');
  iconClass('file');
  const written = rules();
  expect(written.filter((rule) => rule.includes('icon-image--folder'))).toHaveLength(1);
  expect(written.find((rule) => rule.includes('icon-image--file'))).toContain('assets/file.svg');
});

test('the rules are written again when the document lost them', () => {
  iconClass('folder');
  document.head.replaceChildren();
  expect(rules()).toHaveLength(0);
  iconClass('folder');
  expect(rules().join('\n')).toContain('assets/folder.svg');
});
