import type { CSSProperties } from 'react';

export type StatusColor = 'orange' | 'pale-green' | 'red' | 'green' | 'grey';

// The icon files, one light-grey path each, built into the page for the status icons below.
const SOURCES = import.meta.glob<string>('../../../public/assets/*.svg', { query: '?raw', import: 'default', eager: true });
const sourceOf = new Map(Object.entries(SOURCES).map(([file, text]) => [`assets/${file.slice(file.lastIndexOf('/') + 1)}`, text]));
const pictures = new Map<string, string>();

// The icon drawn in the stylesheet's status colour, as a picture of its own: a mask per icon
// makes the page's compositing work grow with every chip of a refreshed tree. Null when the icon
// is not one of ours or the colour is not known yet (the stylesheet not applied).
export function statusPicture(icon: string, color: StatusColor): string | null {
  const key = `${color} ${icon}`;
  const known = pictures.get(key);
  if (known) return known;
  const source = sourceOf.get(icon);
  const fill = getComputedStyle(document.documentElement).getPropertyValue(`--status-${color}`).trim();
  if (!source || !/^#[0-9a-fA-F]{3,8}$/.test(fill)) return null;
  const url = `url("data:image/svg+xml,${encodeURIComponent(source.replace('fill="#e3e3e3"', `fill="${fill}"`))}")`;
  pictures.set(key, url);
  return url;
}

// The icon in the stylesheet's status colour; where no coloured picture can be made, the file is
// a mask the colour shows through, which draws the same.
export function StatusIcon({ icon, color = 'grey', className }: { icon: string; color?: StatusColor; className?: string }) {
  const drawn = statusPicture(icon, color);
  const mask = `url("${icon}")`;
  const style: CSSProperties = drawn ? { backgroundImage: drawn } : { maskImage: mask, WebkitMaskImage: mask };
  const classes = `status-icon${drawn ? ' status-icon--picture' : ''} status-icon--${color}${className ? ` ${className}` : ''}`;
  return <span className={classes} style={style} aria-hidden="true" />;
}
