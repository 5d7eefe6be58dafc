// The Submit dialog: pick the changes of a new revision and describe it. Its rows are drawn only
// where the list is scrolled, so a large import's 100,000 pending adds open at once.
import { useEffect, useId, useRef, useState } from 'react';
import { BodyPortal, MODAL_LAYER, useFocusTrap } from '../../shell/dialogs';
import { iconClass } from '../../shell/icons';
import { formatModified } from '../tree/model';
import { checkoutFirst } from '../actions/submitItems';
import type { SubmitItem } from './deps';
import { ProgressLine } from './ProgressLine';

const CLOSE_ICON = iconClass('close');

export const SUBMIT_ROW_HEIGHT = 24;
export const SUBMIT_OVERSCAN = 8;
const INITIAL_HEIGHT = 220;

export interface SubmitDialogProps {
  items: SubmitItem[];
  folders: string[];
  nextRevision: number;
  busy: boolean;
  // The panel's progress line, repeated here because the dialog covers the toolbar.
  progress?: string | null;
  onSubmit: (
    items: SubmitItem[],
    folders: string[],
    description: string,
  ) => Promise<{ ok: boolean; blocked?: boolean; error?: string }>;
  onClose: () => void;
}

const CHANGE_LABEL: Record<string, string> = { added: 'Added', deleted: 'Deleted' };

// Selected rows as a base plus the rows flipped from it, so Select All and Deselect All of 100,000
// rows cost nothing.
interface Picked {
  all: boolean;
  flipped: Set<number>;
}

const isPicked = (picked: Picked, index: number) => picked.all !== picked.flipped.has(index);

export function SubmitDialog({ items, folders, nextRevision, busy, progress = null, onSubmit, onClose }: SubmitDialogProps) {
  const titleId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, MODAL_LAYER);
  const list = useRef<HTMLDivElement>(null);
  const [description, setDescription] = useState('');
  const [picked, setPicked] = useState<Picked>({ all: true, flipped: new Set() });
  const [view, setView] = useState({ top: 0, height: INITIAL_HEIGHT });
  // Taken at every drawing, so a dialog left open shows the time it is submitted at.
  const drawnAt = formatModified(Date.now());
  // Only this dialog's own submit reads "Submitting…"; a background refresh just disables it.
  const [submitting, setSubmitting] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const total = folders.length + items.length;
  const count = picked.all ? total - picked.flipped.size : picked.flipped.size;
  const warn = checkoutFirst(items).some((i) => isPicked(picked, folders.length + i));

  useEffect(() => {
    // The dialog takes the focus at the next frame, once the page has laid itself out: focusing
    // while it opens would lay the page out an extra time. Nothing needs scrolling into view.
    const frame = requestAnimationFrame(() => dialog.current?.focus({ preventScroll: true }));
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  // The list's height is first reported at the next frame, when the page is laid out anyway:
  // reading it while the dialog opens would lay the whole page out an extra time.
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() =>
      setView((v) => (el.clientHeight > 0 && el.clientHeight !== v.height ? { ...v, height: el.clientHeight } : v)),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const start = Math.max(0, Math.floor(view.top / SUBMIT_ROW_HEIGHT) - SUBMIT_OVERSCAN);
  const end = Math.min(total, Math.ceil((view.top + view.height) / SUBMIT_ROW_HEIGHT) + SUBMIT_OVERSCAN);

  const toggle = (index: number) =>
    setPicked((p) => {
      const flipped = new Set(p.flipped);
      if (flipped.has(index)) flipped.delete(index);
      else flipped.add(index);
      return { all: p.all, flipped };
    });

  const submit = async () => {
    if (busy || submitting || count === 0) return;
    const chosenFolders = folders.filter((_, i) => isPicked(picked, i));
    const chosenItems = items.filter((_, i) => isPicked(picked, folders.length + i));
    setRefusal(null);
    setSubmitting(true);
    let answer: { ok: boolean; blocked?: boolean; error?: string };
    try {
      answer = await onSubmit(chosenItems, chosenFolders, description.trim());
    } finally {
      setSubmitting(false);
    }
    if (answer.ok || answer.blocked) close.current();
    else if (answer.error) setRefusal(answer.error);
  };

  const rows = [];
  for (let index = start; index < end; index++) {
    const folder = index < folders.length;
    const path = folder ? `${folders[index]}/` : items[index - folders.length]!.path;
    const change = folder ? 'deleted' : items[index - folders.length]!.change;
    const on = isPicked(picked, index);
    const icon = iconClass(folder ? 'folder' : 'file');
    let classes = 'revision-file-row';
    if (index % 2 === 1) classes += ' revision-file-row--alt';
    classes += on ? ' revision-file-row--selected' : ' submit-file-row--excluded';
    rows.push(
      <button key={index} type="button" className={classes} aria-pressed={on} onClick={() => toggle(index)}>
        <span className={`revision-file-icon ${icon}`} />
        <span className="revision-file-path">{path}</span>
        <span className="revision-file-type">{`(${CHANGE_LABEL[change] ?? 'Edited'})`}</span>
      </button>,
    );
  }

  return (
    <BodyPortal>
      <div
        className="app-modal-overlay"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      >
        <div ref={dialog} className="app-modal app-modal--revision" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
          <button type="button" className="app-modal-close" aria-label="Close" onClick={onClose}>
            <span className={`app-modal-close-icon ${CLOSE_ICON}`} />
          </button>
          <div className="revision-modal-header">
            <div className="revision-modal-identity">
              <div className="revision-modal-name" id={titleId}>
                Submit a new revision
              </div>
            </div>
          </div>
          <div className="revision-modal-meta">
            <div className="revision-modal-meta-item">
              <span className="revision-modal-meta-label">Revision</span>
              <span className="revision-modal-meta-value">{nextRevision}</span>
            </div>
            <div className="revision-modal-meta-item">
              <span className="revision-modal-meta-label">Date</span>
              <span className="revision-modal-meta-value">{drawnAt}</span>
            </div>
            <div className="revision-modal-meta-item">
              <span className="revision-modal-meta-label">Files changed</span>
              <span className="revision-modal-meta-value">{`${count}/${total}`}</span>
            </div>
          </div>
          <textarea
            className="revision-modal-description submit-description"
            rows={3}
            placeholder="Enter a description of your changes"
            value={description}
            onChange={(event) => setDescription(event.target.value)}
          />
          <div className="revision-modal-files">
            <div
              ref={list}
              className="revision-file-list"
              onScroll={(event) => {
                const top = event.currentTarget.scrollTop;
                setView((v) => (v.top === top ? v : { ...v, top }));
              }}
            >
              <div style={{ height: start * SUBMIT_ROW_HEIGHT }} />
              {rows}
              <div style={{ height: (total - end) * SUBMIT_ROW_HEIGHT }} />
            </div>
          </div>
          <div className="submit-hint">Confirm you have selected all the files you want to change on the server.</div>
          {warn ? (
            <div className="submit-hint submit-hint--warning submit-warning">
              You have changed some files you haven't checked out. A checkout will be attempted to allow you to submit.
            </div>
          ) : null}
          {refusal ? (
            <div className="submit-error" role="alert">
              {refusal}
            </div>
          ) : null}
          {progress ? <ProgressLine className="submit-progress" text={progress} /> : null}
          <div className="revision-modal-actions">
            <button
              type="button"
              className="revision-pill-btn"
              onClick={() => setPicked({ all: count !== total, flipped: new Set() })}
            >
              {count === total ? 'Deselect All' : 'Select All'}
            </button>
            <button
              type="button"
              className="revision-pill-btn revision-pill-btn--primary"
              disabled={busy || submitting || count === 0}
              onClick={() => void submit()}
            >
              {submitting ? 'Submitting…' : 'Submit Changes'}
            </button>
          </div>
        </div>
      </div>
    </BodyPortal>
  );
}
