// The panel registry: each panel id and the view drawn in its frame. A view that is built replaces
// its placeholder here with one line (and its import).
import { ConsolePanel } from '../../repo/console/ConsolePanel';
import { HistoryHeaderMenu, RepoHeaderMenu, RepoPanelIcon } from '../../repo/headerMenus';
import { HistoryPanel } from '../../repo/history/HistoryPanel';
import { RepositoryPanel } from '../../repo/panel/RepositoryPanel';
import type { PanelId } from './layoutTree';
import type { PanelEntry } from './PanelFrame';
import { placeholderPanel } from './PlaceholderPanel';

export const PANELS: Readonly<Record<PanelId, PanelEntry>> = {
  repo: { Component: RepositoryPanel, HeaderMenu: RepoHeaderMenu, Icon: RepoPanelIcon },
  history: { Component: HistoryPanel, HeaderMenu: HistoryHeaderMenu },
  console: { Component: ConsolePanel },
  availability: { Component: placeholderPanel('availability') },
  members: { Component: placeholderPanel('members') },
  server: { Component: placeholderPanel('server') },
  users: { Component: placeholderPanel('users') },
  devices: { Component: placeholderPanel('devices') },
};
