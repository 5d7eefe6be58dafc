// The icon files shipped in public/assets/, referred to by the page as "assets/<name>.svg".
export const ICON_NAMES = [
  '3d', 'account', 'add', 'arrow_down', 'arrow_left', 'arrow_right', 'arrow_up', 'block', 'calendar', 'chat',
  'checkout', 'circle_active', 'circle_add', 'circle_check', 'circle_edit', 'circle_exclaim', 'circle_inactive',
  'circle_wrench', 'close', 'compressed', 'console', 'database', 'delete', 'disk', 'file', 'fingerprint', 'folder',
  'force_unlock', 'globe', 'help', 'history', 'image', 'locked_individual', 'maximize', 'mosiac', 'organization',
  'placeholder', 'pull', 'refresh', 'repo', 'restore', 'revert', 'revisioncontrol', 'search', 'servers', 'settings',
  'sound', 'submit', 'subtract', 'timer', 'treegraph', 'unmaximize', 'workspace',
] as const;

export type IconName = (typeof ICON_NAMES)[number];

const known = new Set<string>(ICON_NAMES);

export function iconPath(name: IconName): string {
  return `assets/${name}.svg`;
}

// "account" or "account.svg" name one of our icons; anything else names none.
export function builtInIconPath(name: string | null | undefined): string | null {
  if (!name) return null;
  const bare = name.endsWith('.svg') ? name.slice(0, -'.svg'.length) : name;
  return known.has(bare) ? `assets/${bare}.svg` : null;
}

// The icons the rows of long lists and every dialog's close button draw as an element's
// background, each with its rule in base.css: every row and dialog shares one image, where an
// <img> for each fetches, decodes and fires events for its own.
export const ROW_ICON_NAMES = ['arrow_down', 'arrow_right', 'close', 'file', 'folder'] as const satisfies readonly IconName[];

export function iconClass(name: (typeof ROW_ICON_NAMES)[number]): string {
  return `icon-image icon-image--${name}`;
}
