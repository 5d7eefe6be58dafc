// Stands in the registry for a panel whose view is not built yet.
import type { ComponentType } from 'react';
import { PANEL_INFO, type PanelId } from './layoutTree';

export function placeholderPanel(panelId: PanelId): ComponentType {
  function Placeholder() {
    return (
      <div className="workspace-empty" data-placeholder={panelId}>
        <div className="workspace-empty-label">{PANEL_INFO[panelId].title}</div>
        <div className="workspace-empty-hint">Coming soon</div>
      </div>
    );
  }
  Placeholder.displayName = `Placeholder(${panelId})`;
  return Placeholder;
}
