// The spinner and text of a running action, as the toolbar and the Submit dialog show it.
export function ProgressLine({ className, text }: { className: string; text: string }) {
  return (
    <div className={className} role="status">
      <span className="toolbar-progress-spinner" />
      <span className="toolbar-progress-label">{text}</span>
    </div>
  );
}
