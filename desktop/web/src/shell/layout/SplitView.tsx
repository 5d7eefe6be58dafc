// Draws a layout tree: each split is a three-track grid (first pane, gutter, second pane) whose
// gutter resizes it; each leaf is a panel frame.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { useRef } from 'react';
import type { ChildKey, DragState, Layout, LayoutNode, PanelId, SplitNode } from './layoutTree';
import { PanelFrame, type DropZoneHoverHandler, type EdgeDownHandler, type PanelEntry } from './PanelFrame';

export type ResizeHandler = (path: readonly ChildKey[], ratio: number) => void;

interface NodeProps {
  dragState: DragState | null;
  onResize: ResizeHandler;
  onEdgeDown: EdgeDownHandler;
  onDropZoneHover: DropZoneHoverHandler;
  panels: Readonly<Partial<Record<PanelId, PanelEntry>>>;
}

// `panels` is the registry of the views drawn in the frames; the page's composition root passes it.
export interface SplitViewProps extends NodeProps {
  layout: Layout;
}

export function SplitView({ layout, panels, ...rest }: SplitViewProps) {
  if (!layout) return null;
  return <NodeView node={layout} path={[]} panels={panels} {...rest} />;
}

function NodeView({ node, path, ...props }: NodeProps & { node: LayoutNode; path: readonly ChildKey[] }) {
  if (node.type === 'split') return <SplitBox node={node} path={path} {...props} />;
  const drag = props.dragState;
  const id = node.panelId;
  return (
    <PanelFrame
      panelId={id}
      entry={props.panels[id]}
      isDragging={drag?.panelId === id}
      isDropTarget={drag !== null && drag.panelId !== id}
      activeDropEdge={drag?.activeZone?.targetId === id ? drag.activeZone.edge : null}
      onEdgeDown={props.onEdgeDown}
      onDropZoneHover={props.onDropZoneHover}
    />
  );
}

function tracks(ratio: number): string {
  return `minmax(0, ${ratio}fr) var(--gutter-size) minmax(0, ${1 - ratio}fr)`;
}

function SplitBox({ node, path, ...props }: NodeProps & { node: SplitNode; path: readonly ChildKey[] }) {
  const first = useRef<HTMLDivElement>(null);
  const second = useRef<HTMLDivElement>(null);
  const horizontal = node.direction === 'horizontal';
  const firstPath = [...path, 'first' as const];
  const secondPath = [...path, 'second' as const];

  const onGutterDown = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const size = (el: HTMLElement | null) => {
      const box = el?.getBoundingClientRect();
      return box ? (horizontal ? box.width : box.height) : 0;
    };
    const firstSize = size(first.current);
    const combined = firstSize + size(second.current);
    const startShare = combined > 0 ? firstSize / combined : node.ratio;
    const startAt = horizontal ? event.clientX : event.clientY;
    const style = document.body.style;
    const saved = { cursor: style.cursor, userSelect: style.userSelect };
    style.cursor = horizontal ? 'col-resize' : 'row-resize';
    style.userSelect = 'none';
    const onMove = (move: MouseEvent) => {
      if (combined <= 0) return;
      const at = horizontal ? move.clientX : move.clientY;
      props.onResize(path, startShare + (at - startAt) / combined);
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      style.cursor = saved.cursor;
      style.userSelect = saved.userSelect;
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  };

  const grid = horizontal
    ? { gridTemplateColumns: tracks(node.ratio), gridTemplateRows: 'minmax(0, 1fr)' }
    : { gridTemplateRows: tracks(node.ratio), gridTemplateColumns: 'minmax(0, 1fr)' };
  return (
    <div className={`split split--${node.direction}`} style={grid} data-path={path.join('/')} data-ratio={node.ratio}>
      <div ref={first} className="split-pane split-pane--first" data-path={firstPath.join('/')}>
        <NodeView node={node.first} path={firstPath} {...props} />
      </div>
      <div className="split-gutter" onMouseDown={onGutterDown} />
      <div ref={second} className="split-pane split-pane--second" data-path={secondPath.join('/')}>
        <NodeView node={node.second} path={secondPath} {...props} />
      </div>
    </div>
  );
}
