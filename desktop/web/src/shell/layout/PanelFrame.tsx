// One panel in the split layout: its frame with four edge handles that start a move, the drop
// zones while another panel is being moved, the header and the body. The frame and the body are
// memoised, so resizing a split or a drag elsewhere does not render a panel's view again.
import { memo, useRef, type ComponentType } from 'react';
import { PANEL_INFO, type DropZone, type Edge, type PanelId } from './layoutTree';
import { PanelErrorBoundary } from './PanelErrorBoundary';

export interface PanelIconProps {
  src: string;
  className: string;
}

// What the registry holds for a panel: its view, and optionally a header menu and an icon of its own.
export interface PanelEntry {
  Component: ComponentType;
  HeaderMenu?: ComponentType;
  Icon?: ComponentType<PanelIconProps>;
}

export const EDGES: readonly Edge[] = ['top', 'right', 'bottom', 'left'];

export type EdgeDownHandler = (panelId: PanelId, element: HTMLElement | null) => void;
export type DropZoneHoverHandler = (zone: DropZone) => void;

function DefaultIcon({ src, className }: PanelIconProps) {
  return <img className={className} src={src} alt="" draggable={false} />;
}

export function PanelHeaderContent({ panelId, entry }: { panelId: PanelId; entry: PanelEntry | undefined }) {
  const info = PANEL_INFO[panelId];
  const Icon = entry?.Icon ?? DefaultIcon;
  return (
    <>
      <Icon src={info.icon} className={info.iconClass ? `panel-icon ${info.iconClass}` : 'panel-icon'} />
      <span className="panel-title">{info.title}</span>
    </>
  );
}

const PanelBody = memo(function PanelBody({ Component }: { Component: ComponentType }) {
  return (
    <div className="panel-body">
      <PanelErrorBoundary>
        <Component />
      </PanelErrorBoundary>
    </div>
  );
});

export interface PanelFrameProps {
  panelId: PanelId;
  entry: PanelEntry | undefined;
  isDragging: boolean;
  isDropTarget: boolean;
  activeDropEdge: Edge | null;
  onEdgeDown: EdgeDownHandler;
  onDropZoneHover: DropZoneHoverHandler;
}

export const PanelFrame = memo(function PanelFrame({
  panelId,
  entry,
  isDragging,
  isDropTarget,
  activeDropEdge,
  onEdgeDown,
  onDropZoneHover,
}: PanelFrameProps) {
  const frame = useRef<HTMLDivElement>(null);
  const HeaderMenu = entry?.HeaderMenu;
  return (
    <div ref={frame} className={isDragging ? 'panel-frame panel-frame--dragging' : 'panel-frame'} data-panel-id={panelId}>
      {EDGES.map((edge) => (
        <div
          key={edge}
          className={`panel-edge panel-edge--${edge}`}
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            onEdgeDown(panelId, frame.current);
          }}
        />
      ))}
      {isDropTarget ? (
        <div className="drop-overlay">
          {EDGES.map((edge) => (
            <div
              key={edge}
              className={edge === activeDropEdge ? `drop-zone drop-zone--${edge} drop-zone--active` : `drop-zone drop-zone--${edge}`}
              onMouseEnter={() => onDropZoneHover({ targetId: panelId, edge })}
            />
          ))}
        </div>
      ) : null}
      <div className="panel">
        <div className="panel-header">
          <PanelHeaderContent panelId={panelId} entry={entry} />
          {HeaderMenu ? (
            <div className="panel-header-menus">
              <PanelErrorBoundary quiet>
                <HeaderMenu />
              </PanelErrorBoundary>
            </div>
          ) : null}
        </div>
        {entry ? <PanelBody Component={entry.Component} /> : <div className="panel-body" />}
      </div>
    </div>
  );
});
