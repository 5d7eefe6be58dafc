// The History panel: the revision table or one file's revision graph, over the view state and the
// server data provider.
import { useServerData } from '../../shell/serverData';
import { useFileTreeTab } from '../fileTreeTab';
import { HistoryPanelView } from './HistoryPanelView';

export function HistoryPanel() {
  const view = useFileTreeTab();
  const data = useServerData();
  return (
    <HistoryPanelView
      activeSelection={view.activeSelection}
      historyView={view.historyView}
      graphViewRequest={view.graphViewRequest}
      clearGraphViewRequest={view.clearGraphViewRequest}
      requestGraphView={view.requestGraphView}
      requestRollback={view.requestRollback}
      fileHashes={view.fileHashes}
      fetchRevisionPage={data.fetchRevisionPage}
      fetchFileHistories={data.fetchFileHistories}
      headRevision={data.headRevision}
      getUser={data.getUser}
    />
  );
}
