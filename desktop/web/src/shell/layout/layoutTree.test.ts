import { describe, expect, test } from 'vitest';
import {
  defaultLayout,
  findPanel,
  insertPanel,
  isBlocked,
  largestPanel,
  loadActiveWorkspace,
  loadLayouts,
  panelVisibility,
  removePanel,
  sanitizeLayout,
  setSplitRatio,
  tabShowing,
  togglePanel,
  type Layout,
  type LayoutNode,
  type PanelId,
} from './layoutTree';

const L = (panelId: PanelId): LayoutNode => ({ type: 'leaf', panelId });
const H = (ratio: number, first: LayoutNode, second: LayoutNode): LayoutNode => ({ type: 'split', direction: 'horizontal', ratio, first, second });
const V = (ratio: number, first: LayoutNode, second: LayoutNode): LayoutNode => ({ type: 'split', direction: 'vertical', ratio, first, second });

// A compact picture of a tree: "H.75(repo,history)".
function show(tree: Layout): string {
  if (!tree) return 'null';
  if (tree.type === 'leaf') return tree.panelId;
  return `${tree.direction === 'horizontal' ? 'H' : 'V'}${tree.ratio}(${show(tree.first)},${show(tree.second)})`;
}

test.each([
  ['revision', false, false, true],
  ['revision', true, false, true],
  ['revision', true, true, false],
  ['organization', false, false, true],
  ['organization', true, false, false],
  ['administration', true, false, false],
  ['time', false, false, false],
  ['elsewhere', true, false, true],
])('isBlocked(%s, loggedIn %s, projectReady %s) is %s', (tab, loggedIn, projectReady, blocked) => {
  expect(isBlocked(tab, { loggedIn, projectReady })).toBe(blocked);
});

test.each([
  ['revision', 'H0.75(repo,history)'],
  ['organization', 'H0.86(availability,members)'],
  ['administration', 'V0.8(H0.58(server,V0.5(users,devices)),console)'],
  ['time', 'null'],
  ['unknown', 'H0.75(repo,history)'],
])('the default layout of %s is %s', (tab, picture) => {
  expect(show(defaultLayout(tab))).toBe(picture);
});

test.each([
  ['history', 'organization', 'organization'],
  ['repo', 'organization', 'revision'],
  ['repo', 'time', 'revision'],
  ['server', 'revision', 'administration'],
  ['console', 'administration', 'administration'],
] as const)('%s asked for on %s shows on %s', (panel, active, tab) => {
  expect(tabShowing(panel, active)).toBe(tab);
});

describe('tree operations', () => {
  const tree = H(0.6, L('repo'), V(0.3, L('history'), L('console')));

  test('findPanel and removePanel', () => {
    expect(findPanel(tree, 'console')).toMatchObject({ node: { panelId: 'console' }, childKey: 'second', parent: { ratio: 0.3 } });
    expect(findPanel(tree, 'repo')!.parent).toBe(tree);
    expect(findPanel(tree, 'members')).toBeNull();
    expect(show(removePanel(tree, 'history'))).toBe('H0.6(repo,console)');
    expect(show(removePanel(L('repo'), 'repo'))).toBe('null');
    expect(show(tree)).toBe('H0.6(repo,V0.3(history,console))');
  });

  test.each([
    ['repo', 'history', 'left', 'H0.6(H0.5(history,repo),console)'],
    ['history', 'repo', 'left', 'V0.3(H0.5(repo,history),console)'],
    ['history', 'repo', 'right', 'V0.3(H0.5(history,repo),console)'],
    ['history', 'console', 'top', 'H0.6(repo,V0.5(console,history))'],
    ['repo', 'console', 'bottom', 'H0.6(V0.5(repo,console),history)'],
    ['repo', 'repo', 'left', 'H0.6(repo,V0.3(history,console))'],
    ['members', 'repo', 'left', 'H0.6(repo,V0.3(history,console))'],
  ] as const)('insertPanel(target %s, moving %s, %s)', (target, moving, edge, picture) => {
    expect(show(insertPanel(tree, target, moving, edge))).toBe(picture);
  });

  test('dropping repo on the left edge of history in repo | history', () => {
    expect(show(insertPanel(H(0.75, L('repo'), L('history')), 'history', 'repo', 'left'))).toBe('H0.5(repo,history)');
    expect(insertPanel(L('repo'), 'history', 'repo', 'left')).toEqual(L('repo'));
  });

  test.each([
    [H(0.75, L('repo'), L('history')), 'repo'],
    [H(0.5, L('repo'), L('history')), 'history'],
    [H(0.5, V(0.5, L('repo'), L('console')), L('history')), 'history'],
    [H(0.5, L('history'), V(0.5, L('repo'), L('console'))), 'history'],
    [V(0.5, H(0.5, L('repo'), L('console')), H(0.5, L('history'), L('devices'))), 'devices'],
    [null, null],
  ] as const)('largestPanel of %#', (layout, id) => {
    expect(largestPanel(layout)).toBe(id);
  });

  test('togglePanel shows below the largest panel, never hides the last one', () => {
    expect(show(togglePanel(H(0.7, L('repo'), L('console')), 'history', true, 'revision'))).toBe('H0.7(V0.5(repo,history),console)');
    const one = L('repo');
    expect(togglePanel(one, 'repo', false, 'revision')).toBe(one);
    const two = H(0.7, L('repo'), L('console'));
    expect(togglePanel(two, 'repo', true, 'revision')).toBe(two);
    expect(togglePanel(two, 'history', false, 'revision')).toBe(two);
    expect(show(togglePanel(two, 'repo', false, 'revision'))).toBe('console');
    expect(show(togglePanel(null, 'repo', true, 'organization'))).toBe('H0.86(availability,members)');
  });

  test('setSplitRatio follows the path and leaves anything else alone', () => {
    expect(show(setSplitRatio(tree, ['second'], 0.4))).toBe('H0.6(repo,V0.4(history,console))');
    expect(show(setSplitRatio(tree, [], 0.2))).toBe('H0.2(repo,V0.3(history,console))');
    expect(setSplitRatio(tree, ['first'], 0.4)).toBe(tree);
    expect(setSplitRatio(tree, ['second', 'first', 'first'], 0.4)).toBe(tree);
    expect(setSplitRatio(null, [], 0.4)).toBeNull();
  });

  test('sanitizeLayout drops panels the tab does not allow and repeats', () => {
    const stored = H(0.6, V(0.5, L('repo'), L('members')), H(0.5, L('repo'), L('history')));
    expect(show(sanitizeLayout(stored, 'revision'))).toBe('H0.6(repo,history)');
    expect(show(sanitizeLayout(L('members'), 'revision'))).toBe('H0.75(repo,history)');
    expect(show(sanitizeLayout(null, 'administration'))).toBe(show(defaultLayout('administration')));
  });

  test('panelVisibility lists every panel the tab allows', () => {
    expect(panelVisibility(H(0.6, L('repo'), L('console')), 'revision')).toEqual({ repo: true, history: false, devices: false, console: true });
    expect(panelVisibility(null, 'time')).toEqual({});
  });
});

describe('stored layouts', () => {
  const load = (value: unknown) => {
    localStorage.setItem('tsy-layout-v1', typeof value === 'string' ? value : JSON.stringify(value));
    const layouts = loadLayouts();
    return Object.fromEntries(Object.entries(layouts).map(([tab, layout]) => [tab, show(layout)]));
  };
  const defaults = {
    revision: 'H0.75(repo,history)',
    organization: 'H0.86(availability,members)',
    time: 'null',
    administration: 'V0.8(H0.58(server,V0.5(users,devices)),console)',
  };

  test.each([
    ['a bare tree', H(0.5, L('history'), L('repo'))],
    ['unparsable text', '{"revision":'],
    ['an array', [1]],
    ['a text', 'plain'],
  ])('%s gives every default', (_name, value) => {
    expect(load(value)).toEqual(defaults);
  });

  test('each tab is read field by field, then sanitised', () => {
    expect(
      load({
        // A split missing a child gives way to the other; ratios outside 0..1 become 0.5.
        revision: { type: 'split', direction: 'vertical', ratio: 0.4, first: L('repo'), second: { type: 'split', direction: 'horizontal', ratio: 1, first: L('console'), second: L('history') } },
        organization: { type: 'split', direction: 'horizontal', ratio: 0.3, first: L('members') },
        administration: { type: 'split', direction: 'diagonal', ratio: 0.5, first: L('server'), second: L('users') },
        time: L('repo'),
      }),
    ).toEqual({
      revision: 'V0.4(repo,H0.5(console,history))',
      organization: 'members',
      time: 'null',
      administration: defaults.administration,
    });
    expect(
      load({
        revision: { type: 'split', direction: 'horizontal', ratio: '0.5', first: { type: 'leaf', panelId: 'nope' }, second: { type: 'leaf', panelId: 7 } },
        organization: { type: 'split', direction: 'horizontal', ratio: 0, first: L('members'), second: L('availability') },
        administration: { type: 'leaf', panelId: 'users', extra: true },
      }),
    ).toEqual({ ...defaults, organization: 'H0.5(members,availability)', administration: 'users' });
  });

  test.each([
    ['administration', 'administration'],
    ['time', 'time'],
    ['Revision', 'revision'],
    [null, 'revision'],
  ])('a stored active tab %j is %j', (stored, tab) => {
    if (stored !== null) localStorage.setItem('tsy-active-workspace', stored);
    expect(loadActiveWorkspace()).toBe(tab);
  });
});
