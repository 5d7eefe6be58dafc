// Opening the revision detail of a revision that changed 10,000 and 100,000 files, against a plain list that
// flattens the same changes into texts and draws the same window of rows, one text each.
// React from the page's own install, so the page's components and this file share one copy.
import { createElement } from '../../desktop/web/node_modules/react';
import { flushSync } from '../../desktop/web/node_modules/react-dom';
import { createRoot, type Root } from '../../desktop/web/node_modules/react-dom/client';
import { RevisionDetailModal } from '../../desktop/web/src/repo/history/RevisionDetailModal';
import { OVERSCAN, ROW_HEIGHT } from '../../desktop/web/src/repo/history/RevisionDetailModal';
import type { RevisionEntry } from '../../desktop/web/src/repo/history/types';
import { visibleWindow } from '../../desktop/web/src/repo/treeModel';
import { benchCase } from './harness';

const LIST_HEIGHT = 220;

interface Detail {
  entry: RevisionEntry;
  host: HTMLElement;
}

function setup(count: number): Detail {
  const changes = Array.from({ length: count }, (_, i) => ({
    path: `folder${i % 1000}/file${i}.txt`,
    change: i % 3 === 0 ? 'added' : i % 3 === 1 ? 'edited' : 'deleted',
  }));
  const host = document.createElement('div');
  document.body.append(host);
  return { entry: { revision: 7, date: '2026-03-01T10:00:00Z', author: 'ann', description: 'a big one', changes }, host };
}

const user = (name: string) => ({ username: name, displayName: name, avatarUrl: null });
const noop = () => {};

// Mounts, lets the first render and its effects finish, and takes it down again.
function mountOnce(host: HTMLElement, element: ReturnType<typeof createElement>) {
  const root: Root = createRoot(host);
  flushSync(() => root.render(element));
  const drawn = document.body.querySelectorAll('.revision-file-row, .plain-row').length;
  flushSync(() => root.unmount());
  return drawn;
}

function PlainList({ entry }: { entry: RevisionEntry }) {
  const texts = entry.changes.map((c) => `${c.path} (${c.change})`);
  const { start, end } = visibleWindow(0, LIST_HEIGHT, texts.length, ROW_HEIGHT, OVERSCAN);
  return createElement(
    'div',
    { style: { height: LIST_HEIGHT, overflow: 'auto' } },
    texts.slice(start, end).map((text, i) => createElement('div', { key: start + i, className: 'plain-row' }, text)),
  );
}

benchCase<Detail>({
  name: 'revision detail: open / plain list of the same window',
  goal: 1,
  sizes: [10_000, 100_000],
  unit: 'changes',
  repeat: 5,
  setup,
  measured: ({ entry, host }) =>
    mountOnce(
      host,
      createElement(RevisionDetailModal, {
        entry,
        onClose: noop,
        onShowInGraphView: noop,
        onRollback: noop,
        getUser: user,
      }),
    ),
  baseline: ({ entry, host }) => mountOnce(host, createElement(PlainList, { entry })),
});
