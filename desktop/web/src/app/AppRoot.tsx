// The frame around the panels: the menu bar, the main area (the layout, or what stands in for it
// while the active tab is blocked), the open modal and the device-limit dialog. It also opens the
// Connections modal on first run and installs the page-wide behaviours.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useConnection } from '../shell/connection';
import { DeviceLimitDialog } from '../shell/connection/DeviceLimitDialog';
import { iconPath } from '../shell/icons';
import { useSettings } from '../shell/settings';
import { FileTreeTabProvider } from '../repo/fileTreeTab';
import { DragGhost, SplitView, isBlocked, useWorkspaceLayout } from '../shell/layout';
import { MenuBar } from './MenuBar';
import { ModalHost } from './ModalHost';
import { PANELS } from './panels';
import { installPageBehaviours } from './pageBehaviours';
import { guardedTab } from './tabs';

export function AppRoot() {
  const connection = useConnection();
  const settings = useSettings();
  const layout = useWorkspaceLayout();
  const [modal, setModal] = useState<string | null>(null);
  const [noticeAllowed, setNoticeAllowed] = useState(false);
  const firstRunDone = useRef(false);
  const { loggedIn, projectReady, startupPending, workspacePath, refreshOrg } = connection;
  const { activeWorkspace, setActiveWorkspace, endDrag } = layout;

  // First run, once per page (also under strict mode's second mount): as soon as the start-up
  // resume has ended.
  useEffect(() => {
    if (startupPending || firstRunDone.current) return;
    firstRunDone.current = true;
    if (!loggedIn || !workspacePath) setModal('connections');
    else setNoticeAllowed(true);
  }, [startupPending, loggedIn, workspacePath]);

  // Tab guards; a resume still running keeps the stored tab until it knows the role.
  const guarded = startupPending ? activeWorkspace : guardedTab(activeWorkspace, {
    loggedIn,
    role: connection.account?.role,
    showTimeTracking: settings.showTimeTracking,
    organizationEnabled: connection.organizationEnabled,
  });
  useEffect(() => {
    if (guarded !== activeWorkspace) setActiveWorkspace(guarded);
  }, [guarded, activeWorkspace, setActiveWorkspace]);

  useEffect(() => {
    if (loggedIn) void refreshOrg();
  }, [activeWorkspace, loggedIn, refreshOrg]);

  useEffect(() => installPageBehaviours(), []);

  const dragging = layout.dragState !== null;
  useEffect(() => {
    if (!dragging) return;
    const onUp = () => endDrag();
    document.addEventListener('mouseup', onUp);
    return () => document.removeEventListener('mouseup', onUp);
  }, [dragging, endDrag]);

  const openModal = useCallback((id: string) => setModal(id), []);
  const closeModal = useCallback(() => {
    setModal(null);
    setNoticeAllowed(true);
  }, []);

  const blocked = isBlocked(activeWorkspace, { loggedIn, projectReady });
  let main;
  if (blocked && startupPending) {
    main = (
      <div className="workspace-empty" aria-label="Signing in">
        <div className="workspace-empty-label">Signing you in…</div>
        <div className="workspace-empty-hint">Resuming your saved sign-in.</div>
      </div>
    );
  } else if (blocked) {
    main = noticeAllowed ? (
      <div className="workspace-empty" aria-label="Not connected">
        <div className="workspace-empty-label">
          {loggedIn ? "You don't have a project selected." : "You aren't logged into an organization currently."}
        </div>
        <div className="workspace-empty-hint">
          {loggedIn ? 'Click the globe to pick or join a project.' : 'Click the globe to log into your organization.'}
        </div>
        <button type="button" className="workspace-empty-action" onClick={() => openModal('connections')}>
          <img src={iconPath('globe')} alt="" />
          {loggedIn ? 'Open Projects' : 'Log In'}
        </button>
      </div>
    ) : null;
  } else if (guarded !== activeWorkspace) {
    // A tab the user may not see is never drawn, not even for the render before it is left: its
    // panels would ask the server for what the user may not read.
    main = null;
  } else if (layout.layout) {
    main = (
      <SplitView
        layout={layout.layout}
        dragState={layout.dragState}
        onResize={layout.resizeSplit}
        onEdgeDown={layout.startDrag}
        onDropZoneHover={layout.updateDragZone}
        panels={PANELS}
      />
    );
  } else {
    main = (
      <div className="workspace-empty" aria-label="No windows">
        <div className="workspace-empty-label">Time Tracking</div>
        <div className="workspace-empty-hint">Coming soon</div>
      </div>
    );
  }

  return (
    <FileTreeTabProvider
      toggleVisible={layout.toggleVisible}
      visibility={layout.visibility}
      showPanelElsewhere={layout.showPanel}
      loginSeq={connection.loginSeq}
      openModal={openModal}
    >
      <div className="app">
        <MenuBar
          activeWorkspace={activeWorkspace}
          onWorkspaceChange={setActiveWorkspace}
          visibility={layout.visibility}
          onToggleVisible={layout.toggleVisible}
          onOpenModal={openModal}
        />
        <div className="layout-root">{main}</div>
        <DragGhost dragState={layout.dragState} panels={PANELS} />
        <ModalHost modal={modal} onClose={closeModal} onResetWindows={layout.resetWindows} />
        <DeviceLimitDialog />
      </div>
    </FileTreeTabProvider>
  );
}
