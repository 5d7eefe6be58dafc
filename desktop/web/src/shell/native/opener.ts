// Opening a local path with its default application, or showing it in the file manager.
import { requireShell } from './shellObject';

export async function openPath(path: string): Promise<void> {
  await requireShell().opener.openPath(path);
}

export async function revealItem(path: string): Promise<void> {
  await requireShell().opener.revealItem(path);
}
