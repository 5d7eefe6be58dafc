// Decoding the data URLs the avatar upload receives from the picture editor.

export class DataUrlError extends Error {
  constructor() {
    super('Not a data URL.');
  }
}

function base64Bytes(text: string): Uint8Array {
  let binary: string;
  try {
    binary = atob(text.replace(/\s+/g, ''));
  } catch {
    throw new DataUrlError();
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function dataUrlBytes(dataUrl: string): Uint8Array {
  if (typeof dataUrl !== 'string' || !/^data:/i.test(dataUrl)) throw new DataUrlError();
  const comma = dataUrl.indexOf(',');
  if (comma === -1) throw new DataUrlError();
  const head = dataUrl.slice(0, comma);
  const rest = dataUrl.slice(comma + 1);
  if (/;base64$/i.test(head)) return base64Bytes(rest);
  let text: string;
  try {
    text = decodeURIComponent(rest);
  } catch {
    throw new DataUrlError();
  }
  return new TextEncoder().encode(text);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}
