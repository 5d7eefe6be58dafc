// Stands in for the workspace layout until it lands; removed then.
import { useCallback, useState } from 'react';
import { STORAGE_KEYS, readText, writeText } from '../storage';

export const TAB_PANELS: Record<string, string[]> = {
  revision: ['repo', 'history', 'devices', 'console'],
  organization: ['availability', 'members', 'devices', 'history', 'console'],
  time: [],
  administration: ['server', 'users', 'devices', 'console'],
};

export const PANELS: Record<string, { title: string }> = {
  repo: { title: 'Repository' },
  history: { title: 'History' },
  console: { title: 'Console' },
  availability: { title: 'Availability' },
  members: { title: 'Members' },
  server: { title: 'Server Management' },
  users: { title: 'User Management' },
  devices: { title: 'Device Management' },
};

export function isBlocked(tab: string, gates: { loggedIn: boolean; projectReady: boolean }): boolean {
  if (tab === 'time') return false;
  if (tab === 'organization' || tab === 'administration') return !gates.loggedIn;
  return !gates.projectReady;
}

export function useWorkspaceLayout() {
  const [activeWorkspace, setActive] = useState(() => {
    const stored = readText(STORAGE_KEYS.activeWorkspace);
    return stored && stored in TAB_PANELS ? stored : 'revision';
  });
  const setActiveWorkspace = useCallback((tab: string) => {
    if (!(tab in TAB_PANELS)) return;
    writeText(STORAGE_KEYS.activeWorkspace, tab);
    setActive(tab);
  }, []);
  const panels = TAB_PANELS[activeWorkspace] ?? [];
  const visibility: Record<string, boolean> = {};
  for (const id of panels) visibility[id] = false;
  return {
    activeWorkspace,
    setActiveWorkspace,
    layout: panels.length > 0 ? { type: 'leaf' as const, panelId: panels[0]! } : null,
    visibility,
    dragState: null,
    toggleVisible: (_panelId: string, _visible: boolean) => {},
    resetWindows: () => {},
    endDrag: () => {},
  };
}
