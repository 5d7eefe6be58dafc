// Device Management with 10,000 and 100,000 checked-out files on one device: the virtualised list against
// one render of the same rows as a plain list.
// React comes from the page's own packages (this folder has none), so the panel and the plain
// list share one copy.
import { createElement as h } from '../../desktop/web/node_modules/react/index.js';
import { flushSync } from '../../desktop/web/node_modules/react-dom/index.js';
import { createRoot, type Root } from '../../desktop/web/node_modules/react-dom/client.js';
import type { ServerApiClient } from '../../desktop/web/src/shell/api/client';
import { DeviceManagement } from '../../desktop/web/src/org/devices/DeviceManagement';
import { iconPath } from '../../desktop/web/src/shell/icons';
import { benchCase } from './harness';

function answer(count: number) {
  const files = Array.from({ length: count }, (_, i) => ({ path: `art/level_${i % 100}/mesh_${i}.bin`, projectId: 'p1', projectName: 'Demo' }));
  return {
    ok: true,
    admin: false,
    devices: [{ deviceId: 'd1', name: 'old-laptop', hostname: 'laptop.local', owner: 'dev1', isCurrent: false, files, filesCheckedOut: count }],
  };
}

const fakeApi = (reply: unknown) => ({ getDevices: () => Promise.resolve(structuredClone(reply)) }) as unknown as ServerApiClient;

function host(): HTMLElement {
  const el = document.createElement('div');
  el.style.cssText = 'position:absolute;left:0;top:0;width:800px;height:600px;overflow:hidden';
  document.body.append(el);
  return el;
}

async function until(check: () => boolean) {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 0));
}

// The plain list: every row drawn.
function PlainRows({ files }: { files: { path: string; projectName: string }[] }) {
  return h(
    'div',
    { className: 'device-files' },
    files.map((file, i) =>
      h(
        'div',
        { key: i, className: 'device-file-row', role: 'listitem' },
        h('img', { src: iconPath('file'), alt: '' }),
        h('span', { className: 'device-file-path', title: file.path }, file.path),
        h('span', { className: 'device-file-project' }, file.projectName),
        h(
          'button',
          { type: 'button', className: 'device-checkin-btn', 'aria-label': `Check in ${file.path}` },
          h('img', { src: iconPath('submit'), alt: '' }),
          'Force check in',
        ),
      ),
    ),
  );
}

const panel = (reply: unknown) => h(DeviceManagement, { api: fakeApi(reply), username: 'dev1' });

interface Open {
  el: HTMLElement;
  files: { path: string; projectName: string }[];
  full: unknown;
}

async function openList(el: HTMLElement, reply: unknown): Promise<Root> {
  const root = createRoot(el);
  flushSync(() => root.render(panel(reply)));
  await until(() => !!el.querySelector('.device-files-toggle'));
  el.querySelector<HTMLButtonElement>('.device-files-toggle')!.click();
  return root;
}

benchCase<Open>({
  name: 'devices: open the checked-out files and 100 scroll jumps / one render of the rows as a plain list',
  goal: 0.3,
  sizes: [10_000, 100_000],
  unit: 'files',
  setup: (count) => {
    const full = answer(count);
    return { el: host(), files: full.devices[0]!.files, full };
  },
  measured: async ({ el, files, full }) => {
    const root = await openList(el, full);
    const list = el.querySelector<HTMLElement>('.device-files')!;
    for (let jump = 1; jump <= 100; jump++) {
      list.scrollTop = ((jump * 7919) % files.length) * 26;
      flushSync(() => list.dispatchEvent(new Event('scroll')));
    }
    root.unmount();
    return list;
  },
  baseline: ({ el, files }) => {
    const root = createRoot(el);
    flushSync(() => root.render(h(PlainRows, { files })));
    root.unmount();
    return files;
  },
});
