// One revision's facts and files, with a way to show one file in the graph and to roll files back
// to this revision. The file list draws only the rows in view, so a revision of 100,000 changes
// opens as fast as one of ten.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { AppModal, Avatar, CONFIRM_LAYER, StatusIcon, useFocusTrap } from '../../shell/dialogs';
import type { UserFacts } from '../../shell/serverData/types';
import { iconClass, iconPath } from '../../shell/icons';
import { revertSentence } from './historyText';
import { changeLabel, type RevisionEntry } from './types';
import { visibleWindow } from '../treeModel';

export const ROW_HEIGHT = 24;
export const OVERSCAN = 8;
const DEFAULT_LIST_HEIGHT = 220;
const fileIcon = iconClass('file');

export type { UserFacts };

export interface RevisionDetailModalProps {
  entry: RevisionEntry;
  onClose: () => void;
  onShowInGraphView: (path: string) => void;
  onRollback: (paths: string[], revision: number) => void;
  initialSelectedPaths?: string[] | null;
  getUser: (name: string) => UserFacts;
}

// Only paths of the revision are ever selected, so the selection never needs checking against the
// (possibly huge) list again.
function initialSelection(entry: RevisionEntry, preselected: string[] | null | undefined): Set<string> {
  if (preselected && preselected.length > 0) {
    return new Set(preselected.filter((path) => entry.changes.some((c) => c.path === path)));
  }
  if (entry.changes.length === 1) return new Set([entry.changes[0]!.path]);
  return new Set();
}

export function RevisionDetailModal({
  entry,
  onClose,
  onShowInGraphView,
  onRollback,
  initialSelectedPaths,
  getUser,
}: RevisionDetailModalProps) {
  const [selected, setSelected] = useState<Set<string>>(() => initialSelection(entry, initialSelectedPaths));
  const [focused, setFocused] = useState(0);
  const [confirming, setConfirming] = useState(false);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(DEFAULT_LIST_HEIGHT);
  const list = useRef<HTMLDivElement>(null);
  const author = getUser(entry.author);
  const changes = entry.changes;
  const count = changes.length;

  // The list takes the focus and its height is measured at the next frame, when the page has laid
  // itself out anyway: doing either while the modal opens would force a layout of the whole page.
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const frame = requestAnimationFrame(() => {
      el.focus({ preventScroll: true });
      if (el.clientHeight > 0) setHeight(el.clientHeight);
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  // Keep the focused row in view.
  const scrollToRow = (index: number) => {
    const el = list.current;
    if (!el) return;
    const top = index * ROW_HEIGHT;
    const viewHeight = el.clientHeight || height;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + viewHeight) el.scrollTop = top + ROW_HEIGHT - viewHeight;
    setScrollTop(el.scrollTop);
  };

  const { start, end } = visibleWindow(scrollTop, height, count, ROW_HEIGHT, OVERSCAN);
  const rows = useMemo(() => changes.slice(start, end), [changes, start, end]);

  const selectOnly = (path: string) => setSelected(new Set([path]));
  const toggle = (path: string) =>
    setSelected((previous) => {
      const next = new Set(previous);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const onRowClick = (event: MouseEvent, index: number, path: string) => {
    setFocused(index);
    if (event.metaKey || event.ctrlKey) toggle(path);
    else selectOnly(path);
  };

  const onListKey = (event: KeyboardEvent) => {
    if (confirming || count === 0) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = Math.min(count - 1, Math.max(0, focused + (event.key === 'ArrowDown' ? 1 : -1)));
      setFocused(next);
      scrollToRow(next);
    } else if (event.key === ' ') {
      event.preventDefault();
      const change = changes[focused];
      if (change) toggle(change.path);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const change = changes[focused];
      if (change) selectOnly(change.path);
    }
  };

  const selectedPaths = [...selected];
  const selectedCount = selectedPaths.length;

  const confirm = () => {
    const paths = selectedCount > 0 ? selectedPaths : changes.map((c) => c.path);
    onRollback(paths, entry.revision);
    onClose();
  };

  return (
    <AppModal
      title={`Revision ${entry.revision}`}
      onClose={onClose}
      className="revision-modal"
      overlay={
        confirming ? (
          <RollbackConfirm
            text={revertSentence(selectedCount, count, entry.revision)}
            onCancel={() => setConfirming(false)}
            onConfirm={confirm}
          />
        ) : null
      }
    >
      <div className="revision-detail-header">
        <Avatar user={{ avatarUrl: author.avatarUrl }} size={44} />
        <div className="revision-detail-author">
          <div className="revision-detail-name">{author.displayName}</div>
          <div className="revision-detail-handle">{author.username}</div>
        </div>
      </div>
      <div className="revision-detail-facts">
        <div className="revision-detail-fact">
          <span className="revision-detail-fact-label">Revision</span>
          <span className="revision-detail-fact-value">{entry.revision}</span>
        </div>
        <div className="revision-detail-fact">
          <span className="revision-detail-fact-label">Date</span>
          <span className="revision-detail-fact-value">{entry.date}</span>
        </div>
        <div className="revision-detail-fact">
          <span className="revision-detail-fact-label">Files changed</span>
          <span className="revision-detail-fact-value">{count}</span>
        </div>
      </div>
      <div className="revision-description">{entry.description}</div>
      <div
        ref={list}
        className="revision-file-list"
        tabIndex={0}
        role="listbox"
        aria-multiselectable="true"
        aria-label="Files changed"
        onKeyDown={onListKey}
        onScroll={(event) => {
          setScrollTop(event.currentTarget.scrollTop);
          if (event.currentTarget.clientHeight > 0) setHeight(event.currentTarget.clientHeight);
        }}
      >
        <div style={{ height: start * ROW_HEIGHT }} />
        {rows.map((change, offset) => {
          const index = start + offset;
          const classes = ['revision-file-row'];
          if (index % 2 === 1) classes.push('revision-file-row--alt');
          if (selected.has(change.path)) classes.push('revision-file-row--selected');
          if (index === focused) classes.push('revision-file-row--focused');
          return (
            <div
              key={index}
              className={classes.join(' ')}
              role="option"
              aria-selected={selected.has(change.path)}
              onClick={(event) => onRowClick(event, index, change.path)}
            >
              <span className={`revision-file-icon ${fileIcon}`} />
              <span className="revision-file-path">{change.path}</span>
              <span className="revision-file-type">({changeLabel(change.change)})</span>
            </div>
          );
        })}
        <div style={{ height: (count - end) * ROW_HEIGHT }} />
      </div>
      <div className="revision-detail-actions">
        <button
          type="button"
          className="revision-pill-btn"
          disabled={selectedCount !== 1}
          onClick={() => {
            onShowInGraphView(selectedPaths[0]!);
            onClose();
          }}
        >
          Show selected in graph view
        </button>
        <button type="button" className="revision-pill-btn revision-pill-btn--danger" onClick={() => setConfirming(true)}>
          {selectedCount > 0 ? 'Revert selected files back to this revision' : 'Revert all files back to this revision'}
        </button>
      </div>
    </AppModal>
  );
}

// The confirmation over the modal. It takes Escape before the modal sees it.
function RollbackConfirm({ text, onCancel, onConfirm }: { text: string; onCancel: () => void; onConfirm: () => void }) {
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  const back = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, CONFIRM_LAYER);

  useEffect(() => {
    back.current?.focus();
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.preventDefault();
      cancel.current();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div
      className="revision-rollback-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div ref={box} className="tsy-confirm-dialog tsy-confirm-dialog--danger" role="alertdialog" aria-modal="true">
        <StatusIcon icon={iconPath('circle_exclaim')} color="red" className="tsy-confirm-icon" />
        <div className="tsy-confirm-title">Are you sure?</div>
        <div className="tsy-confirm-text">{text}</div>
        <div className="tsy-confirm-actions">
          <button ref={back} type="button" className="revision-pill-btn" onClick={onCancel}>
            Go back
          </button>
          <button type="button" className="revision-pill-btn revision-pill-btn--danger" onClick={onConfirm}>
            I am sure
          </button>
        </div>
      </div>
    </div>
  );
}
