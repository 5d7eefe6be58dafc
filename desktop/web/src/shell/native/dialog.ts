// The shell's folder chooser.
import { requireShell } from './shellObject';

export function openFolderDialog(title: string): Promise<unknown> {
  return requireShell().dialog.openFolder({ title, recursive: false, canCreateDirectories: true });
}
