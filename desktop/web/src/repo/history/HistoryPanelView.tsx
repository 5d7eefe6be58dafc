// The History panel's body: the revision table with paging, search and the folder filter, or the
// revision graph of one file; either opens the revision detail. Everything it reads from the view
// state and the server data arrives as `HistoryInputs`, so it can be shown on its own.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Avatar } from '../../shell/dialogs';
import { iconPath } from '../../shell/icons';
import { anchorFile, cutText, DESCRIPTION_LIMIT, pathFilter, type TreeSelection } from './historyText';
import { RevisionDetailModal, type UserFacts } from './RevisionDetailModal';
import { RevisionGraphView } from './RevisionGraphView';
import { readFileHistory, type FileHistoryEntry, type HistoriesFetcher, type PageFetcher } from './types';
import { useRevisionEntry } from './useRevisionEntry';
import { useRevisionPages } from './useRevisionPages';

export const SEARCH_DELAY_MS = 250;
const HISTORY_ERROR = 'Failed to load file history.';

type HashMap = ReadonlyMap<string, string | null> | Readonly<Record<string, string | null | undefined>>;

export interface HistoryInputs {
  activeSelection: TreeSelection | null;
  historyView: 'list' | 'graph';
  graphViewRequest: { path: string; seq: number } | null;
  clearGraphViewRequest: () => void;
  requestGraphView: (path: string) => void;
  requestRollback: (paths: string[], revision: number) => void;
  fileHashes: { serverHashes: HashMap; syncedHashes: HashMap };
  fetchRevisionPage: PageFetcher;
  fetchFileHistories: HistoriesFetcher;
  headRevision: number;
  getUser: (name: string) => UserFacts;
}

function hashOf(map: HashMap | undefined, path: string): string | null {
  if (!map) return null;
  const value = map instanceof Map ? map.get(path) : Object.hasOwn(map, path) ? (map as Record<string, unknown>)[path] : null;
  return typeof value === 'string' ? value : null;
}

export function HistoryPanelView(inputs: HistoryInputs) {
  const { activeSelection, historyView, graphViewRequest, clearGraphViewRequest, fetchRevisionPage, headRevision, getUser } =
    inputs;
  const [searchText, setSearchText] = useState('');
  const [query, setQuery] = useState('');
  const [openRevision, setOpenRevision] = useState<number | null>(null);
  const [preselect, setPreselect] = useState<string[] | null>(null);
  const [requested, setRequested] = useState<{ path: string; anchor: string | null } | null>(null);
  const handledSeq = useRef<number | null>(null);

  // The search goes out 250 ms after the last keystroke.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  const filterKey = JSON.stringify(pathFilter(activeSelection));
  const paths = useMemo(() => JSON.parse(filterKey) as string[], [filterKey]);
  const pages = useRevisionPages({ fetchPage: fetchRevisionPage, paths, query, headRevision });
  const entry = useRevisionEntry(openRevision, pages.revisions, fetchRevisionPage);

  // The graph's file: the latest graph request until the anchor moves to another file.
  const anchor = anchorFile(activeSelection);
  useEffect(() => {
    if (!graphViewRequest || graphViewRequest.seq === handledSeq.current) return;
    handledSeq.current = graphViewRequest.seq;
    setRequested({ path: graphViewRequest.path, anchor });
    clearGraphViewRequest();
  }, [graphViewRequest, clearGraphViewRequest, anchor]);
  useEffect(() => {
    if (requested && anchor !== null && anchor !== requested.anchor) setRequested(null);
  }, [anchor, requested]);
  const graphFile = requested?.path ?? anchor;

  const closeDetail = () => {
    setOpenRevision(null);
    setPreselect(null);
  };

  return (
    <div className="history-panel">
      {historyView === 'graph' ? (
        <GraphBody inputs={inputs} file={graphFile} onOpen={(revision, path) => {
          setPreselect([path]);
          setOpenRevision(revision);
        }} />
      ) : (
        <>
          <div className="history-container">
            <table className="history-table">
              <thead>
                <tr>
                  <th className="history-col-revision">Revision</th>
                  <th className="history-col-date">Date submitted</th>
                  <th className="history-col-author">Submitted by</th>
                  <th className="history-col-description">Description</th>
                </tr>
              </thead>
              <tbody>
                {pages.revisions.map((row, index) => {
                  const open = openRevision === row.revision;
                  const user = getUser(row.author);
                  const description = cutText(row.description, DESCRIPTION_LIMIT);
                  const classes = ['history-row'];
                  if (index % 2 === 1) classes.push('history-row--alt');
                  if (open) classes.push('history-row--expanded');
                  return (
                    <tr key={row.revision} className={classes.join(' ')} onDoubleClick={() => setOpenRevision(row.revision)}>
                      <td className="history-col-revision">
                        <button
                          type="button"
                          className="history-toggle"
                          aria-label={open ? 'Close revision details' : 'Open revision details'}
                          onClick={() => (open ? closeDetail() : setOpenRevision(row.revision))}
                        >
                          <img src={iconPath(open ? 'arrow_down' : 'arrow_right')} alt="" />
                        </button>
                        {row.revision}
                      </td>
                      <td className="history-col-date">{row.date}</td>
                      <td className="history-col-author">
                        <Avatar user={{ avatarUrl: user.avatarUrl }} size={22} />
                        <span className="history-author-name">{user.displayName}</span>
                      </td>
                      <td className="history-col-description" title={description.cut ? row.description : undefined}>
                        {description.text}
                      </td>
                    </tr>
                  );
                })}
                {pages.loading ? (
                  <tr className="history-status-row">
                    <td colSpan={4}>{pages.revisions.length === 0 ? 'Loading history…' : 'Loading…'}</td>
                  </tr>
                ) : pages.hasMore ? (
                  <tr className="history-status-row">
                    <td colSpan={4}>
                      <button type="button" className="history-load-more" onClick={pages.loadMore}>
                        Load older revisions
                      </button>
                    </td>
                  </tr>
                ) : !pages.error && pages.revisions.length === 0 ? (
                  <tr className="history-status-row">
                    <td colSpan={4}>No revisions.</td>
                  </tr>
                ) : null}
              </tbody>
            </table>
            {pages.error ? (
              <div className="history-error" role="alert">
                <span>{pages.error}</span>{' '}
                <button type="button" className="history-retry" disabled={pages.loading} onClick={pages.retry}>
                  Retry
                </button>
              </div>
            ) : null}
          </div>
          <div className="history-footer">
            <img className="history-search-icon" src={iconPath('search')} alt="" />
            <input
              className="history-search"
              placeholder="Search"
              value={searchText}
              onChange={(event) => setSearchText(event.target.value)}
            />
          </div>
        </>
      )}
      {entry ? (
        <RevisionDetailModal
          key={entry.revision}
          entry={entry}
          initialSelectedPaths={preselect}
          getUser={getUser}
          onClose={closeDetail}
          onShowInGraphView={(path) => inputs.requestGraphView(path)}
          onRollback={(rollbackPaths, revision) => inputs.requestRollback(rollbackPaths, revision)}
        />
      ) : null}
    </div>
  );
}

function GraphBody({
  inputs,
  file,
  onOpen,
}: {
  inputs: HistoryInputs;
  file: string | null;
  onOpen: (revision: number, path: string) => void;
}) {
  const { fetchFileHistories, headRevision, fileHashes, getUser } = inputs;
  const [history, setHistory] = useState<{ path: string; entries: FileHistoryEntry[] } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);

  useEffect(() => {
    if (file === null) return;
    let live = true;
    setError(null);
    void Promise.resolve()
      .then(() => fetchFileHistories([file]))
      .catch(() => ({ ok: false }) as { ok: false; error?: string })
      .then((raw) => {
        if (!live) return;
        if (!raw.ok) {
          setError(typeof raw.error === 'string' && raw.error ? raw.error : HISTORY_ERROR);
          return;
        }
        const histories = raw.histories as Record<string, unknown> | undefined;
        const own = histories && typeof histories === 'object' && Object.hasOwn(histories, file) ? histories[file] : [];
        setHistory({ path: file, entries: readFileHistory(own) });
      });
    return () => {
      live = false;
    };
  }, [file, headRevision, retries, fetchFileHistories]);

  if (file === null) return <div className="history-graph-notice">Select a file to see its revision graph.</div>;
  if (error) {
    return (
      <div className="history-graph-notice">
        <div className="history-error" role="alert">
          {error}
        </div>
        <button type="button" className="history-retry" onClick={() => setRetries((n) => n + 1)}>
          Retry
        </button>
      </div>
    );
  }
  if (!history || history.path !== file || history.entries.length === 0) {
    return <div className="history-graph-notice">No revisions recorded for this file.</div>;
  }
  return (
    <RevisionGraphView
      fileHistory={history.entries}
      relativePath={file}
      serverHeadHash={hashOf(fileHashes.serverHashes, file)}
      syncedHash={hashOf(fileHashes.syncedHashes, file)}
      getUser={getUser}
      onOpenRevision={(revision) => onOpen(revision, file)}
    />
  );
}
