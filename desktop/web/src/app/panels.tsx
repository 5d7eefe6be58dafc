// The panel registry: each panel id and the view drawn in its frame.
import { AvailabilityPanel } from '../org/AvailabilityPanel';
import { DeviceManagementPanel } from '../org/devices/DeviceManagement';
import { MembersPanel } from '../org/MembersPanel';
import { ServerManagementPanel } from '../org/server/ServerManagementPanel';
import { UserManagementPanel } from '../org/users/UserManagement';
import { ConsolePanel } from '../repo/console/ConsolePanel';
import { HistoryHeaderMenu, RepoHeaderMenu, RepoPanelIcon } from '../repo/headerMenus';
import { HistoryPanel } from '../repo/history/HistoryPanel';
import { RepositoryPanel } from '../repo/panel/RepositoryPanel';
import type { PanelEntry, PanelId } from '../shell/layout';

export const PANELS: Readonly<Record<PanelId, PanelEntry>> = {
  repo: { Component: RepositoryPanel, HeaderMenu: RepoHeaderMenu, Icon: RepoPanelIcon },
  history: { Component: HistoryPanel, HeaderMenu: HistoryHeaderMenu },
  console: { Component: ConsolePanel },
  availability: { Component: AvailabilityPanel },
  members: { Component: MembersPanel },
  server: { Component: ServerManagementPanel },
  users: { Component: UserManagementPanel },
  devices: { Component: DeviceManagementPanel },
};
