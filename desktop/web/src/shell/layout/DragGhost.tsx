// The moving panel's header under the pointer while a panel is dragged.
import { useEffect, useState } from 'react';
import type { DragState, PanelId } from './layoutTree';
import { PanelHeaderContent, type PanelEntry } from './PanelFrame';

export function DragGhost({
  dragState,
  panels,
}: {
  dragState: DragState | null;
  panels: Readonly<Partial<Record<PanelId, PanelEntry>>>;
}) {
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const dragging = dragState !== null;
  useEffect(() => {
    if (!dragging) {
      setPoint(null);
      return;
    }
    const onMove = (event: MouseEvent) => setPoint({ x: event.clientX, y: event.clientY });
    document.addEventListener('mousemove', onMove);
    return () => document.removeEventListener('mousemove', onMove);
  }, [dragging]);
  if (!dragState || !point) return null;
  return (
    <div className="drag-ghost" style={{ left: point.x - 40, top: point.y - 10 }}>
      <div className="panel-header">
        <PanelHeaderContent panelId={dragState.panelId} entry={panels[dragState.panelId]} />
      </div>
    </div>
  );
}
