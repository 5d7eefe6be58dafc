// The web view's drag-and-drop events, positions in device pixels.
import { requireShell, type DragPayload } from './shellObject';

export function onDragDropEvent(handler: (event: DragPayload) => void): Promise<() => void> {
  return requireShell().listen('drag', (payload) => handler(payload as DragPayload));
}
