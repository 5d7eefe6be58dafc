// Pure helpers of the Repository panel's two trees.
import type { StatusDescriptor, TreeNode } from '../tree/model';

// The Workspace tree without the files marked for delete and without deleted folders' contents.
export function withoutDeleted(nodes: TreeNode[], rootId: string, del: ReadonlySet<string>, delFolders: ReadonlySet<string>): TreeNode[] {
  if (del.size === 0 && delFolders.size === 0) return nodes;
  const walk = (list: TreeNode[]): TreeNode[] => {
    let changed = false;
    const out: TreeNode[] = [];
    for (const node of list) {
      const path = node.id.startsWith(rootId) ? node.id.slice(rootId.length) : node.id;
      if (!node.isRoot && (node.type === 'file' ? del.has(path) : delFolders.has(path))) {
        changed = true;
        continue;
      }
      if (node.children) {
        const children = walk(node.children);
        if (children !== node.children) {
          changed = true;
          out.push({ ...node, children });
          continue;
        }
      }
      out.push(node);
    }
    return changed ? out : list;
  };
  return walk(nodes);
}

// Files under a folder the listing could not read are unknown, not gone: they show no delete
// unless the changelist really holds one.
export function withoutUnreadableDeletes(
  statuses: ReadonlyMap<string, StatusDescriptor>,
  unreadable: readonly string[],
  del: ReadonlySet<string>,
): ReadonlyMap<string, StatusDescriptor> {
  if (unreadable.length === 0) return statuses;
  const prefixes = unreadable.map((folder) => `${folder}/`);
  const out = new Map<string, StatusDescriptor>();
  statuses.forEach((descriptor, path) => {
    const hidden = descriptor.kind === 'markedForDelete' && !del.has(path) && prefixes.some((p) => path.startsWith(p));
    if (!hidden) out.set(path, descriptor);
  });
  return out;
}

const SERVER_KINDS = new Set(['checkedOutByMe', 'lockedByMeElsewhere', 'lockedByOther', 'markedForDelete']);

// The Server tab shows locks and deletes only: never "Modified" or "Not added".
export function serverStatuses(statuses: ReadonlyMap<string, StatusDescriptor>): Map<string, StatusDescriptor> {
  const out = new Map<string, StatusDescriptor>();
  for (const [path, descriptor] of statuses) if (SERVER_KINDS.has(descriptor.kind)) out.set(path, descriptor);
  return out;
}

// Every path and its ancestor folders, for revealing pulsing files.
export function withAncestors(paths: Iterable<string>): string[] {
  const out = new Set<string>();
  for (const path of paths) {
    out.add(path);
    for (let cut = path.lastIndexOf('/'); cut > 0; cut = path.lastIndexOf('/', cut - 1)) out.add(path.slice(0, cut));
  }
  return [...out];
}

export function parentPath(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut === -1 ? '' : path.slice(0, cut);
}
