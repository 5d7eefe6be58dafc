// Which workspace tabs the menu bar offers and where a tab the user may not see falls back to.
// No React.

export type TabId = 'revision' | 'organization' | 'time' | 'administration';

export interface TabInfo {
  id: TabId;
  label: string;
  icon: string;
  className: string;
}

export const MENU_TABS: readonly TabInfo[] = [
  { id: 'revision', label: 'Revision Control', icon: 'assets/revisioncontrol.svg', className: 'menu-tab-btn--revision' },
  { id: 'organization', label: 'Organization', icon: 'assets/organization.svg', className: 'menu-tab-btn--organization' },
  { id: 'time', label: 'Time Tracking', icon: 'assets/timer.svg', className: 'menu-tab-btn--time' },
  {
    id: 'administration',
    label: 'Administration',
    icon: 'assets/fingerprint.svg',
    className: 'menu-tab-btn--administration',
  },
];

export interface TabGates {
  loggedIn: boolean;
  role: string | null | undefined;
  showTimeTracking: boolean;
  organizationEnabled: boolean;
}

const isAdmin = (gates: TabGates) => gates.loggedIn && (gates.role === 'admin' || gates.role === 'owner');

export function tabAllowed(tab: string, gates: TabGates): boolean {
  switch (tab) {
    case 'administration':
      return isAdmin(gates);
    case 'time':
      return gates.showTimeTracking;
    case 'organization':
      return gates.loggedIn && gates.organizationEnabled;
    default:
      return true;
  }
}

// The tabs drawn in the menu bar; none at all when at most one is left.
export function menuTabs(gates: TabGates): TabInfo[] {
  const shown = MENU_TABS.filter((tab) => tabAllowed(tab.id, gates));
  return shown.length > 1 ? shown : [];
}

// The tab to show instead of one the user may not see.
export function guardedTab(tab: string, gates: TabGates): string {
  return tabAllowed(tab, gates) ? tab : 'revision';
}
