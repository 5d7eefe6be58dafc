// The window's top bar: workspace tabs, the windows menu, the server button, the help, settings
// and account buttons, and window controls where the platform needs them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { windowControls } from '../shell/bridge';
import { useConnection } from '../shell/connection';
import { iconPath } from '../shell/icons';
import { isWindows } from '../shell/platform';
import { useSettings } from '../shell/settings';
import { PANEL_INFO, allowedPanels, isBlocked, type PanelId } from '../shell/layout';
import { menuTabs } from './tabs';

// The desktop shell's attribute marking window-drag regions.
export const DRAG_REGION = 'data-drag-region';
export const WINDOWS_MENU_CLOSE_MS = 1_000;

const BUTTONS = [
  { id: 'help', label: 'Help', icon: iconPath('help') },
  { id: 'settings', label: 'Settings', icon: iconPath('circle_wrench') },
  { id: 'account', label: 'Account', icon: iconPath('account') },
] as const;

export interface MenuBarProps {
  activeWorkspace: string;
  onWorkspaceChange: (tab: string) => void;
  visibility: Partial<Record<PanelId, boolean>>;
  onToggleVisible: (panelId: PanelId, visible: boolean) => void;
  onOpenModal: (modal: string) => void;
}

export function MenuBar({ activeWorkspace, onWorkspaceChange, visibility, onToggleVisible, onOpenModal }: MenuBarProps) {
  const connection = useConnection();
  const settings = useSettings();
  const tabs = menuTabs({
    loggedIn: connection.loggedIn,
    role: connection.account?.role,
    showTimeTracking: settings.showTimeTracking,
    organizationEnabled: connection.organizationEnabled,
  });
  const bar = useRef<HTMLDivElement>(null);
  const controls = isWindows ? windowControls() : null;

  return (
    <div className="menu-bar" ref={bar} {...{ [DRAG_REGION]: 'deep' }}>
      <div className={`menu-bar-icons${isWindows ? ' menu-bar-icons--reversed' : ''}`}>
        <WindowsMenu
          bar={bar}
          activeWorkspace={activeWorkspace}
          visibility={visibility}
          onToggleVisible={onToggleVisible}
        />
        {settings.showServerNames ? (
          <button
            type="button"
            className={`menu-bar-server-btn${connection.loggedIn ? '' : ' menu-bar-server-btn--offline'}`}
            aria-label="Connections"
            onClick={() => onOpenModal('connections')}
          >
            <span className="menu-bar-server-name">{connection.orgName || 'Login'}</span>
            <img className="menu-bar-server-icon" src={iconPath('globe')} alt="" />
          </button>
        ) : (
          <button
            type="button"
            className="menu-bar-icon-btn"
            aria-label="Connections"
            onClick={() => onOpenModal('connections')}
          >
            <img src={iconPath('globe')} alt="" />
          </button>
        )}
        {BUTTONS.map((button) => (
          <button
            key={button.id}
            type="button"
            className="menu-bar-icon-btn"
            aria-label={button.label}
            title={button.label}
            onClick={() => onOpenModal(button.id)}
          >
            <img src={button.icon} alt="" />
          </button>
        ))}
      </div>
      {tabs.length > 0 ? (
        <div className={`menu-bar-tabs${settings.boldTabStyling ? ' menu-bar-tabs--bold' : ''}`} role="tablist">
          {tabs.map((tab, index) => (
            <span key={tab.id} className="menu-tab">
              {index > 0 ? <span className="menu-tab-sep" /> : null}
              <button
                type="button"
                role="tab"
                aria-selected={tab.id === activeWorkspace}
                className={`menu-tab-btn ${tab.className}${tab.id === activeWorkspace ? ' menu-tab-btn--active' : ''}`}
                onClick={() => onWorkspaceChange(tab.id)}
              >
                <img className="menu-tab-icon" src={tab.icon} alt="" />
                {tab.label}
              </button>
            </span>
          ))}
        </div>
      ) : null}
      {controls ? <WindowControls controls={controls} /> : null}
    </div>
  );
}

function WindowsMenu({
  bar,
  activeWorkspace,
  visibility,
  onToggleVisible,
}: {
  bar: React.RefObject<HTMLDivElement | null>;
  activeWorkspace: string;
  visibility: Partial<Record<PanelId, boolean>>;
  onToggleVisible: (panelId: PanelId, visible: boolean) => void;
}) {
  const { loggedIn, projectReady } = useConnection();
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const startTimer = useCallback(() => {
    stopTimer();
    timer.current = setTimeout(() => setOpen(false), WINDOWS_MENU_CLOSE_MS);
  }, [stopTimer]);

  useEffect(() => {
    if (!open) {
      stopTimer();
      return;
    }
    startTimer();
    const onUp = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !bar.current?.contains(event.target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mouseup', onUp);
    document.addEventListener('keydown', onKey);
    return () => {
      stopTimer();
      document.removeEventListener('mouseup', onUp);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, bar, startTimer, stopTimer]);

  const panels = allowedPanels(activeWorkspace);
  const blocked = isBlocked(activeWorkspace, { loggedIn, projectReady });
  let entries;
  if (blocked) {
    entries = <div className="menu-dropdown-item menu-dropdown-item--disabled">Not connected to a server</div>;
  } else if (panels.length === 0) {
    entries = <div className="menu-dropdown-item menu-dropdown-item--disabled">No windows</div>;
  } else {
    entries = panels.map((id) => {
      const shown = visibility[id] === true;
      return (
        <button
          key={id}
          type="button"
          className="menu-dropdown-item menu-dropdown-item--window"
          onClick={() => onToggleVisible(id, !shown)}
        >
          <span className="menu-window-bullet">{shown ? '•' : '\u00a0'}</span>
          {PANEL_INFO[id].title}
        </button>
      );
    });
  }

  return (
    <div className={`menu-item menu-item--icon${open ? ' menu-item--open' : ''}`}>
      <button
        type="button"
        className="menu-bar-icon-btn"
        aria-label="Windows"
        title="Windows"
        aria-expanded={open}
        onMouseDown={(event) => {
          event.preventDefault();
          setOpen((was) => !was);
        }}
      >
        <img src={iconPath('mosiac')} alt="" />
      </button>
      {open ? (
        <div
          className={`menu-dropdown${isWindows ? ' menu-dropdown--align-right' : ''}`}
          role="menu"
          {...{ [DRAG_REGION]: 'false' }}
          onMouseEnter={stopTimer}
          onMouseLeave={startTimer}
        >
          {entries}
        </div>
      ) : null}
    </div>
  );
}

function WindowControls({ controls }: { controls: NonNullable<ReturnType<typeof windowControls>> }) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    const read = () =>
      controls.isMaximized().then(
        (value) => live && setMaximized(value),
        () => {},
      );
    void read();
    controls.onResized(() => void read()).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [controls]);
  return (
    <div className="menu-bar-window-controls">
      <button type="button" className="menu-bar-window-control" aria-label="Minimize" onClick={() => void controls.minimize()}>
        <img src={iconPath('subtract')} alt="" />
      </button>
      <button
        type="button"
        className="menu-bar-window-control"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        onClick={() => void controls.toggleMaximize()}
      >
        <img src={iconPath(maximized ? 'unmaximize' : 'maximize')} alt="" />
      </button>
      <button
        type="button"
        className="menu-bar-window-control menu-bar-window-control--close"
        aria-label="Close"
        onClick={() => void controls.close()}
      >
        <img src={iconPath('close')} alt="" />
      </button>
    </div>
  );
}
