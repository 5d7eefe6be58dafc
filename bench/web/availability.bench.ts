// The Availability panel with 50 and 500 users: each cell of a 168-cell drag in the personal grid (the
// whole free-hour set handed to the provider, both grids and the heat map drawn again), against one
// render of a plain grid of 336 cells.
// React from the page's own packages (this folder has none), so both share one instance.
import { createElement, useState, type ReactNode } from '../../desktop/web/node_modules/react';
import { flushSync } from '../../desktop/web/node_modules/react-dom';
import { createRoot, type Root } from '../../desktop/web/node_modules/react-dom/client';
import { AvailabilityPanel } from '../../desktop/web/src/org/AvailabilityPanel';
import { ConnectionContext, type ConnectionValue } from '../../desktop/web/src/shell/connection';
import { ServerDataContext, type ServerDataValue } from '../../desktop/web/src/shell/serverData';
import { random } from './data';
import { benchCase } from './harness';

const CELLS = 168;

interface Panel {
  host: HTMLElement;
  root: Root;
  cells: Element[];
  plainHost: HTMLElement;
}

function teamData(count: number) {
  const next = random(11);
  const users = Array.from({ length: count }, (_, i) => ({ username: `user${i}`, displayName: `User ${i}` }));
  const availability: Record<string, string[]> = {};
  for (const u of users) {
    const slots: string[] = [];
    for (let c = 0; c < CELLS; c++) if (next() < 0.25) slots.push(`${Math.floor(c / 24)}-${c % 24}`);
    availability[u.username] = slots;
  }
  availability.user0 = [];
  return { users, availability };
}

function Providers({ users, children }: { users: number; children: ReactNode }) {
  const [data] = useState(() => teamData(users));
  const [availability, setAvailability] = useState(data.availability);
  const connection = {
    account: { username: 'user0', displayName: 'User 0', timezone: 'UTC', status: '', avatarUrl: null },
  } as unknown as ConnectionValue;
  const serverData = {
    users: data.users,
    availability,
    meetings: [],
    availabilityLoaded: true,
    usersLoaded: true,
    setMyAvailability: (slots: string[]) => flushSync(() => setAvailability((old) => ({ ...old, user0: slots }))),
    saveMeeting: () => Promise.resolve({ ok: true }),
    removeMeeting: () => Promise.resolve({ ok: true }),
  } as unknown as ServerDataValue;
  return createElement(
    ConnectionContext.Provider,
    { value: connection },
    createElement(ServerDataContext.Provider, { value: serverData }, children),
  );
}

function PlainGrid({ seed }: { seed: number }) {
  return createElement(
    'div',
    { className: 'plain-grid' },
    Array.from({ length: 2 * CELLS }, (_, i) =>
      createElement('div', { key: i, className: (i + seed) % 3 === 0 ? 'cell cell--on' : 'cell', 'data-slot': String(i) }),
    ),
  );
}

function mount(users: number): Panel {
  document.body.replaceChildren();
  const host = document.createElement('div');
  host.style.cssText = 'width:1200px;height:700px;display:flex';
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(createElement(Providers, { users }, createElement(AvailabilityPanel))));
  const cells = [...host.querySelectorAll('[aria-label="personal"] [data-slot]')];
  const plainHost = document.createElement('div');
  document.body.append(plainHost);
  return { host, root, cells, plainHost };
}

const over = (from: Element, to: Element) => {
  from.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: to }));
  to.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from }));
};

benchCase<Panel>({
  name: 'availability: a cell of a 168-cell drag / one render of a plain 336-cell grid',
  goal: 3,
  sizes: [50, 500],
  unit: 'users',
  setup: mount,
  measured: ({ cells }) => {
    // Day by day, hour by hour: the rectangle grows to the whole week.
    const path = cells.slice(0, CELLS);
    path[0]!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    for (let i = 1; i < path.length; i++) over(path[i - 1]!, path[i]!);
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return path.length;
  },
  baseline: ({ plainHost }) => {
    // The same number of renders as drag steps, each a fresh grid.
    for (let i = 0; i < CELLS; i++) {
      const root = createRoot(plainHost);
      flushSync(() => root.render(createElement(PlainGrid, { seed: i })));
      root.unmount();
    }
    return CELLS;
  },
});
