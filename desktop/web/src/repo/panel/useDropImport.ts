// Files dropped from the desktop onto the Workspace tree are copied into the folder under the
// pointer (a file row's own folder), asking before replacing what exists. Answers the folder row
// the pointer is over while a drag is in progress, for the tree to mark.
import { useEffect, useRef, useState } from 'react';
import { importWorkspacePaths, onFileDrop } from '../../shell/bridge';
import { iconPath } from '../../shell/icons';
import type { FileDropEvent, TransferProgress } from '../../shell/records';
import { findById, type TreeNode } from '../tree/model';
import { nodePath } from '../tree/tallies';
import type { DialogRequest } from './deps';
import { parentPath } from './panelTrees';

export interface DropTarget {
  id: string;
  path: string;
}

export interface DropImportState {
  tab: 'repo' | 'workspace';
  folder: string;
  transfer: TransferProgress | null;
  wsRootId: string;
  wsTree: TreeNode[] | null;
  setDialog: (request: DialogRequest | null) => void;
  reload: () => Promise<void>;
}

// `desktop`: the page runs in the desktop program, where drops arrive; the state is read at the
// time of each drop event.
export function useDropImport(desktop: boolean, state: DropImportState): DropTarget | null {
  const [dropTarget, setDropTarget] = useState<DropTarget | null>(null);
  const dropState = useRef(state);
  dropState.current = state;

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    let unlisten: (() => void) | null = null;
    const targetAt = (event: FileDropEvent): DropTarget | null => {
      const s = dropState.current;
      if (s.tab !== 'workspace' || !s.folder || s.transfer || typeof event.x !== 'number' || typeof event.y !== 'number') return null;
      const hit = document.elementFromPoint(event.x, event.y);
      if (!hit || !hit.closest('.file-tree-container')) return null;
      const row = hit.closest('[data-node-id]');
      const id = row?.getAttribute('data-node-id');
      if (!id || !s.wsTree) return { id: s.wsRootId, path: '' };
      const node = findById(s.wsTree, id);
      const path = nodePath(id, s.wsRootId);
      const target = node && node.type === 'folder' ? path : parentPath(path);
      return { id: target ? s.wsRootId + target : s.wsRootId, path: target };
    };
    const runImport = async (target: { path: string }, sources: string[]) => {
      const s = dropState.current;
      const payload = { folderPath: s.folder, destRel: target.path, sources, overwrite: false };
      const probe = await importWorkspacePaths({ ...payload, probe: true });
      const go = async (overwrite: boolean) => {
        const answer = await importWorkspacePaths({ ...payload, probe: false, overwrite });
        const errors = (answer.errors ?? []) as { path?: string; error?: string }[];
        if (errors.length > 0) {
          dropState.current.setDialog({
            type: 'filelist',
            variant: 'warning',
            icon: iconPath('circle_exclaim'),
            color: 'orange',
            title: 'Some items could not be copied',
            text: 'These dropped items failed to copy into the workspace:',
            rows: errors.slice(0, 50).map((e) => ({ path: e.path ?? '', note: e.error ?? '' })),
            columnLabel: 'Problem',
            actions: [{ label: 'Okay', action: () => dropState.current.setDialog(null) }],
          });
        }
        await dropState.current.reload();
      };
      const collisions = probe.collisions ?? [];
      if (collisions.length === 0) {
        await go(false);
        return;
      }
      const close = () => dropState.current.setDialog(null);
      dropState.current.setDialog({
        type: 'choice',
        icon: iconPath('circle_exclaim'),
        color: 'orange',
        title: 'Replace existing items?',
        text: `${collisions.length} dropped item(s) already exist here: ${collisions.slice(0, 5).join(', ')}${collisions.length > 5 ? ', …' : ''}.`,
        options: [
          { label: 'Replace', action: () => (close(), void go(true)) },
          { label: 'Skip Existing', action: () => (close(), void go(false)) },
          { label: 'Cancel', action: close },
        ],
      });
    };
    void onFileDrop((event) => {
      if (event.type === 'leave') {
        setDropTarget(null);
        return;
      }
      const target = targetAt(event);
      if (event.type === 'drop') {
        setDropTarget(null);
        const paths = event.paths ?? [];
        if (target && paths.length > 0) void runImport(target, paths);
        return;
      }
      setDropTarget(target);
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [desktop]);

  return dropTarget;
}
