// Keeps a failure of one panel's view inside its frame: the panel shows what went wrong and can
// start again, while the menu bar and every other panel go on working. React reports the error
// itself.
import { Component, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
  // Draw nothing in place of a failed view (a header menu), instead of the notice.
  quiet?: boolean;
}

interface State {
  error: string | null;
}

export class PanelErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    const text = error instanceof Error ? error.message : String(error);
    return { error: text || 'Unknown error.' };
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    if (this.props.quiet) return null;
    return (
      <div className="workspace-empty" role="alert">
        <div className="workspace-empty-label">This panel stopped working.</div>
        <div className="workspace-empty-hint">{error}</div>
        <button type="button" className="workspace-empty-action" onClick={() => this.setState({ error: null })}>
          Try Again
        </button>
      </div>
    );
  }
}
