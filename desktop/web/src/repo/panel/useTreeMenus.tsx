// The Repository panel's context menus: a row's menu (the repository actions, reveal, copy path,
// New Folder and the folder commands) and the empty area's menu (select, expand, collapse, refresh).
import { useState } from 'react';
import { revealInFileManager } from '../../shell/bridge';
import type { ContextMenuItem } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import { revealHotkey, revealLabel } from '../../shell/platform';
import type { TreeNode } from '../tree/model';
import { nodePath } from '../tree/tallies';
import type { ToolbarActions } from './useToolbarActions';

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls back to the document's copy command below.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } catch {
    // Nothing more to try.
  } finally {
    area.remove();
  }
}

export type MenuRequest = { x: number; y: number; node: TreeNode } | { x: number; y: number; empty: true; selectAll: () => void };

export interface TreeMenusState {
  tab: 'repo' | 'workspace';
  // The workspace folder ('' when none is set) and the project's name.
  folder: string;
  projectName: string | null;
  desktop: boolean;
  repoRootId: string;
  wsRootId: string;
  // The paths the workspace listing holds, below its root.
  localFiles: { files: ReadonlySet<string>; folders: ReadonlySet<string> };
  selectedCount: number;
  toolbar: ToolbarActions;
  transferring: boolean;
  refresh: () => void;
  openNewFolder: (parent: string) => void;
  expandBelow: (id: string, expand: boolean) => void;
}

export function useTreeMenus(state: TreeMenusState) {
  const { tab, folder, projectName, desktop, repoRootId, wsRootId, localFiles, selectedCount, openNewFolder, expandBelow } = state;
  const { flags, runAction, addLabel, addIcon } = state.toolbar;
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const canNewFolder = desktop && tab === 'workspace' && !!folder;

  // Where a node is on disk, when the workspace holds it.
  const localPathOf = (node: TreeNode): string | null => {
    if (tab === 'workspace') return node.isRoot ? folder : node.id;
    if (!folder || !projectName) return null;
    if (node.isRoot) return folder;
    const path = nodePath(node.id, repoRootId);
    const known = node.type === 'file' ? localFiles.files.has(path) : localFiles.folders.has(path);
    return known ? `${folder.replace(/\/+$/, '')}/${path}` : null;
  };
  const copyPathOf = (node: TreeNode): string =>
    tab === 'repo' ? (node.isRoot ? (projectName ?? '') : nodePath(node.id, repoRootId)) : node.isRoot ? folder : node.id;

  const menuItems = (request: MenuRequest): ContextMenuItem[] => {
    if ('node' in request) {
      const node = request.node;
      const one = selectedCount === 1;
      const local = one ? localPathOf(node) : null;
      const items: ContextMenuItem[] = [
        { key: 'pull', label: 'Pull Latest', icon: iconPath('pull'), disabled: !flags.pull, onClick: () => runAction('pull') },
        { key: 'submit', label: 'Submit', icon: iconPath('submit'), disabled: !flags.submit, onClick: () => runAction('submit') },
        { key: 'checkout', label: 'Checkout', icon: iconPath('checkout'), disabled: !flags.checkout, onClick: () => runAction('checkout') },
        { key: 'add', label: addLabel, icon: addIcon, hotkey: 'A', disabled: !flags.addNew, onClick: () => runAction('add') },
        { key: 'delete', label: 'Delete', icon: iconPath('delete'), hotkey: 'D', disabled: !flags.delete, onClick: () => runAction('delete') },
        { key: 'revert', label: 'Revert', icon: iconPath('revert'), disabled: !flags.revert, onClick: () => runAction('revert') },
        { key: 'sep1', separator: true },
        {
          key: 'force',
          label: 'Force Check-In…',
          icon: iconPath('checkout'),
          disabled: !flags.forceCheckin,
          onClick: () => runAction('forceCheckin'),
        },
        { key: 'sep2', separator: true },
      ];
      if (desktop) {
        items.push({
          key: 'reveal',
          label: revealLabel,
          icon: iconPath('folder'),
          hotkey: revealHotkey,
          disabled: !local,
          onClick: () => local && void revealInFileManager(local),
        });
      }
      items.push({ key: 'copy', label: 'Copy Path', disabled: !one, onClick: () => void copyText(copyPathOf(node)) });
      if (node.type === 'folder') {
        items.push({ key: 'sep3', separator: true });
        if (canNewFolder) {
          items.push({
            key: 'new',
            label: 'New Folder…',
            icon: iconPath('circle_add'),
            hotkey: 'N',
            disabled: !one || state.transferring,
            onClick: () => openNewFolder(node.isRoot ? '' : nodePath(node.id, wsRootId)),
          });
        }
        items.push(
          { key: 'show', label: 'Show All Children', disabled: !one, onClick: () => expandBelow(node.id, true) },
          { key: 'collapse', label: 'Collapse All Children', disabled: !one, onClick: () => expandBelow(node.id, false) },
        );
      }
      return items;
    }
    const root = tab === 'repo' ? repoRootId : wsRootId;
    const items: ContextMenuItem[] = [];
    if (canNewFolder) {
      items.push(
        { key: 'new', label: 'New Folder…', icon: iconPath('circle_add'), hotkey: 'N', disabled: state.transferring, onClick: () => openNewFolder('') },
        { key: 'sep0', separator: true },
      );
    }
    if (desktop) {
      items.push({
        key: 'reveal',
        label: revealLabel,
        icon: iconPath('folder'),
        hotkey: revealHotkey,
        disabled: !folder,
        onClick: () => folder && void revealInFileManager(folder),
      });
    }
    items.push(
      { key: 'copy', label: 'Copy Path', onClick: () => void copyText(tab === 'repo' ? (projectName ?? '') : folder) },
      { key: 'sep1', separator: true },
      { key: 'all', label: 'Select All', onClick: request.selectAll },
      { key: 'expand', label: 'Expand All', onClick: () => expandBelow(root, true) },
      { key: 'collapseAll', label: 'Collapse All', onClick: () => expandBelow(root, false) },
      { key: 'sep2', separator: true },
      {
        key: 'refresh',
        label: 'Refresh',
        icon: iconPath('refresh'),
        hotkey: 'R',
        disabled: !flags.refresh,
        onClick: state.refresh,
      },
    );
    return items;
  };

  return { menu, setMenu, menuItems, localPathOf };
}
