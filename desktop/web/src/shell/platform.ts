// Which of the two homes the page runs in: the desktop shell or a plain browser. Settled once, at
// load time.
import { shellObject } from './native/shellObject';

export type Platform = 'darwin' | 'win32' | 'linux';

declare const __TESSARY_BUILD_OS__: string;

export function platformFromOs(osName: string): Platform {
  const name = osName.toLowerCase();
  if (name.includes('darwin') || name.includes('macos')) return 'darwin';
  if (name.includes('windows')) return 'win32';
  return 'linux';
}

export const isDesktop: boolean = shellObject() !== undefined;

// The operating system the page was built for, fixed by the build.
export const buildPlatform: Platform = platformFromOs(
  typeof __TESSARY_BUILD_OS__ === 'string' ? __TESSARY_BUILD_OS__ : 'linux',
);

export const platform: Platform | null = isDesktop ? buildPlatform : null;
export const isMac = platform === 'darwin';
export const isWindows = platform === 'win32';

export function revealLabelFor(p: Platform | null): string {
  if (p === 'darwin') return 'Show in Finder';
  if (p === 'win32') return 'Show in Explorer';
  return 'Show in File Manager';
}

export const revealLabel = revealLabelFor(platform);
export const revealHotkey = 'S';
