// The header buttons of the Repository and History panels, and the Repository panel's icon,
// whose tint follows the tree tab shown (Server or Workspace).
import { useContext } from 'react';
import { useSettings } from '../shell/settings';
import { FileTreeTabContext, useFileTreeTab } from './fileTreeTab';

export function RepoHeaderMenu() {
  const { requestListChanges, hasPendingChanges } = useFileTreeTab();
  const { listChangesHint } = useSettings();
  return (
    <button type="button" className="panel-header-menu panel-header-menu--changes" onClick={requestListChanges}>
      List Changes
      {hasPendingChanges && listChangesHint ? (
        <span className="panel-header-shimmer" aria-hidden="true">
          List Changes
        </span>
      ) : null}
    </button>
  );
}

export function HistoryHeaderMenu() {
  const { historyView, setHistoryView } = useFileTreeTab();
  return (
    <button
      type="button"
      className="panel-header-menu"
      onClick={() => setHistoryView(historyView === 'graph' ? 'list' : 'graph')}
    >
      {historyView === 'graph' ? 'List View' : 'Graph View'}
    </button>
  );
}

export function RepoPanelIcon({ src, className }: { src: string; className: string }) {
  const tab = useContext(FileTreeTabContext)?.tab ?? 'workspace';
  return <img className={`${className} panel-icon--filetree-${tab}`} src={src} alt="" draggable={false} />;
}
