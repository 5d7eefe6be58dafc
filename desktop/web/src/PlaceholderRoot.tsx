// Stands where the application root will be mounted: shows the frame and proves the stores.
import { useConsoleLog } from './shell/consoleLog';
import { iconPath } from './shell/icons';
import { useSettings } from './shell/settings';

export function PlaceholderRoot({ deviceId }: { deviceId: string }) {
  const settings = useSettings();
  const { lines } = useConsoleLog();
  return (
    <div className="app">
      <div className="menu-bar" />
      <div className="layout-root">
        <div className="workspace-empty" data-device-id={deviceId}>
          <img className="workspace-empty-icon" src={iconPath('revisioncontrol')} alt="" width={32} height={32} />
          <div className="workspace-empty-label">Tessary</div>
          <div className="workspace-empty-hint">
            {settings.showServerNames ? 'Not connected to a server.' : 'Not connected.'} {lines.length > 0 ? lines.length : ''}
          </div>
        </div>
      </div>
    </div>
  );
}
