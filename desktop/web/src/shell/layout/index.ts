export * from './layoutTree';
export { useWorkspaceLayout, type WorkspaceLayoutValue } from './useWorkspaceLayout';
export { SplitView, type SplitViewProps, type ResizeHandler } from './SplitView';
export { PanelFrame, type PanelEntry, type PanelFrameProps } from './PanelFrame';
export { DragGhost } from './DragGhost';
