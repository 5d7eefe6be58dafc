// Whether restoring the server's copy of a path would destroy local work. A local file whose hash
// is not known yet counts as changed: nothing proves it is not.
import type { LocalFile, ServerFile } from './types';

export function hasRealLocalChanges(
  path: string,
  localFiles: ReadonlyMap<string, LocalFile>,
  serverFiles: ReadonlyMap<string, ServerFile>,
  manifest: ReadonlyMap<string, string | null>,
): boolean {
  const local = localFiles.get(path);
  if (!local) return false;
  if (!local.hash) return true;
  const server = serverFiles.get(path);
  if (server?.hash && server.hash === local.hash) return false;
  const base = manifest.get(path);
  if (!base) return true;
  return local.hash !== base;
}
