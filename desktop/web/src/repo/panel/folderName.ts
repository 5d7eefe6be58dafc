// The New Folder prompt's checks and the label of the folder it creates in.
const FORBIDDEN = /[<>:"|?*/\\]/;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/;

export function folderNameError(raw: string, siblings: Iterable<string>): string | null {
  const name = raw.trim();
  if (name === '' || name === '.' || name === '..') return 'Enter a folder name.';
  if (FORBIDDEN.test(name)) return 'A folder name can\'t contain / \\ : * ? " < > or |.';
  if (name.endsWith('.')) return "A folder name can't end with a dot.";
  const stem = name.split('.')[0]!.toLowerCase();
  if (RESERVED.test(stem)) return `"${name}" is a reserved name on Windows.`;
  for (const sibling of siblings) {
    if (sibling === name) return `An item named "${name}" already exists here.`;
  }
  return null;
}

// The root's label: the workspace folder's last segment.
export function folderLabel(folder: string): string {
  const bare = folder.replace(/[/\\]+$/, '');
  const cut = Math.max(bare.lastIndexOf('/'), bare.lastIndexOf('\\'));
  const last = bare.slice(cut + 1);
  return last === '' ? folder : last;
}
