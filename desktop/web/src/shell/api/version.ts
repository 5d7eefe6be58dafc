// Which servers this client can talk to: equal majors, and below 1.0 equal minors too.

export const CLIENT_VERSION = '0.3.0';

function versionLine(text: string | null | undefined): [number, number] | null {
  if (typeof text !== 'string') return null;
  const parts = text.trim().split('.');
  if (parts.length < 2) return null;
  const [major, minor] = parts;
  if (!major || !minor || !/^[0-9]+$/.test(major) || !/^[0-9]+$/.test(minor)) return null;
  return [Number(major), Number(minor)];
}

export function isCompatibleVersion(client: string | null | undefined, server: string | null | undefined): boolean {
  const c = versionLine(client);
  const s = versionLine(server);
  if (!c || !s) return false;
  if (c[0] === 0 || s[0] === 0) return c[0] === s[0] && c[1] === s[1];
  return c[0] === s[0];
}

export function versionMessage(server: string | null | undefined): string {
  const c = versionLine(CLIENT_VERSION);
  const s = versionLine(server);
  const shown = server ?? '';
  if (!c || !s) return `This server reported an unrecognized version (${shown}); this client is ${CLIENT_VERSION}.`;
  if (s[0] > c[0] || (s[0] === c[0] && s[1] > c[1])) {
    return `This server runs Tessary ${shown}, which is newer than this client (${CLIENT_VERSION}). Update the client to connect.`;
  }
  return `This server runs Tessary ${shown}, which is older than this client (${CLIENT_VERSION}). The server needs to be updated to accept this client.`;
}
