// Avatar images, loaded once per address for the page's lifetime. Inside the desktop they come
// through the pinned fetch as data URLs; a plain browser makes object URLs.
import { nativeBridge } from '../bridge';
import { clientFetch } from './transport';

const loaded = new Map<string, string>();
const pending = new Map<string, Promise<string | null>>();

export function isHttpUrl(text: string): boolean {
  return /^https?:\/\//i.test(text);
}

export function cachedImage(url: string): string | undefined {
  return loaded.get(url);
}

async function fetchImage(url: string): Promise<string | null> {
  try {
    if (nativeBridge()) {
      const response = await clientFetch(url, { binary: true });
      if (!response.ok) return null;
      return `data:image/png;base64,${await response.text()}`;
    }
    const response = await fetch(url);
    if (!response.ok) return null;
    return URL.createObjectURL(await response.blob());
  } catch {
    return null;
  }
}

export function loadImage(url: string): Promise<string | null> {
  const done = loaded.get(url);
  if (done !== undefined) return Promise.resolve(done);
  const running = pending.get(url);
  if (running) return running;
  const load = fetchImage(url).then((source) => {
    if (source !== null) loaded.set(url, source);
    pending.delete(url);
    return source;
  });
  pending.set(url, load);
  return load;
}

// Tests start from an empty cache.
export function clearImageCache(): void {
  loaded.clear();
  pending.clear();
}
