// The centred confirmation dialogs of the repository actions. They draw above every modal window
// and take Escape before anything behind them sees it.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { iconPath } from '../icons';
import { BodyPortal } from './BodyPortal';
import { CONFIRM_LAYER, useFocusTrap } from './focusTrap';
import { StatusIcon, type StatusColor } from './StatusIcon';

export type ConfirmVariant = 'info' | 'warning' | 'danger';

export function ConfirmOverlay({
  variant,
  onDismiss,
  children,
}: {
  variant: ConfirmVariant;
  onDismiss: () => void;
  children: ReactNode;
}) {
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, CONFIRM_LAYER);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.preventDefault();
      dismiss.current();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <BodyPortal>
      <div
        className="tsy-confirm-overlay"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onDismiss();
        }}
      >
        <div ref={box} className={`tsy-confirm-dialog tsy-confirm-dialog--${variant}`} role="dialog" aria-modal="true">
          {children}
        </div>
      </div>
    </BodyPortal>
  );
}

// The first button of a dialog takes the focus when it opens.
function useFocusFirstButton() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector('button')?.focus();
  }, []);
  return ref;
}

function DialogHead({ icon, color, title }: { icon?: string; color: StatusColor; title: ReactNode }) {
  return (
    <>
      {icon ? <StatusIcon icon={icon} color={color} className="tsy-confirm-icon" /> : null}
      <div className="tsy-confirm-title">{title}</div>
    </>
  );
}

export interface NoticeDialogProps {
  icon?: string;
  color?: StatusColor;
  title: ReactNode;
  text?: ReactNode;
  onClose: () => void;
  variant?: ConfirmVariant;
}

export function NoticeDialog({ icon, color = 'grey', title, text, onClose, variant = 'info' }: NoticeDialogProps) {
  const actions = useFocusFirstButton();
  return (
    <ConfirmOverlay variant={variant} onDismiss={onClose}>
      <DialogHead icon={icon} color={color} title={title} />
      {text !== undefined ? <div className="tsy-confirm-text">{text}</div> : null}
      <div className="tsy-confirm-actions" ref={actions}>
        <button type="button" className="revision-pill-btn" onClick={onClose}>
          Okay
        </button>
      </div>
    </ConfirmOverlay>
  );
}

export interface ChoiceOption {
  label: string;
  action: () => void;
}

export function ChoiceDialog({
  icon,
  color = 'grey',
  title,
  text,
  options,
  onDismiss,
}: {
  icon?: string;
  color?: StatusColor;
  title: ReactNode;
  text?: ReactNode;
  options: ChoiceOption[];
  onDismiss: () => void;
}) {
  const actions = useFocusFirstButton();
  return (
    <ConfirmOverlay variant="info" onDismiss={onDismiss}>
      <DialogHead icon={icon} color={color} title={title} />
      {text !== undefined ? <div className="tsy-confirm-text">{text}</div> : null}
      <div className="tsy-confirm-actions" ref={actions}>
        {options.map((option, index) => (
          <button key={index} type="button" className="revision-pill-btn" onClick={option.action}>
            {option.label}
          </button>
        ))}
      </div>
    </ConfirmOverlay>
  );
}

export interface FileListRow {
  path: string;
  note?: ReactNode;
}

export interface DialogAction {
  label: string;
  action: () => void;
  danger?: boolean;
  primary?: boolean;
}

function pillClass(action: DialogAction): string {
  let name = 'revision-pill-btn';
  if (action.danger) name += ' revision-pill-btn--danger';
  if (action.primary) name += ' revision-pill-btn--primary';
  return name;
}

export function FileListDialog({
  variant = 'info',
  icon,
  color = 'grey',
  title,
  text,
  rows = [],
  columnLabel,
  actions = [],
  onDismiss,
}: {
  variant?: ConfirmVariant;
  icon?: string;
  color?: StatusColor;
  title: ReactNode;
  text?: ReactNode;
  rows?: FileListRow[];
  columnLabel?: string;
  actions?: DialogAction[];
  onDismiss: () => void;
}) {
  const buttons = useFocusFirstButton();
  return (
    <ConfirmOverlay variant={variant} onDismiss={onDismiss}>
      <DialogHead icon={icon} color={color} title={title} />
      {text ? <div className="tsy-confirm-text">{text}</div> : null}
      <div className="tsy-filelist">
        {columnLabel ? (
          <div className="tsy-filelist-head">
            <span className="tsy-filelist-head-path">File</span>
            <span className="tsy-filelist-head-note">{columnLabel}</span>
          </div>
        ) : null}
        <div className="tsy-filelist-list">
          {rows.map((row, index) => (
            <div
              key={`${index}:${row.path}`}
              className={`revision-file-row tsy-filelist-row${index % 2 === 1 ? ' revision-file-row--alt' : ''}`}
            >
              <img className="revision-file-icon" src={iconPath('file')} alt="" />
              <span className="revision-file-path">{row.path}</span>
              {columnLabel ? <span className="tsy-filelist-note">{row.note}</span> : null}
            </div>
          ))}
        </div>
      </div>
      <div className="tsy-confirm-actions" ref={buttons}>
        {actions.map((action, index) => (
          <button key={index} type="button" className={pillClass(action)} onClick={action.action}>
            {action.label}
          </button>
        ))}
      </div>
    </ConfirmOverlay>
  );
}

export function ConfirmDialog({
  title = 'Are you sure?',
  text,
  cancelLabel = 'Go back',
  confirmLabel = 'I am sure',
  onCancel,
  onConfirm,
}: {
  title?: ReactNode;
  text?: ReactNode;
  cancelLabel?: string;
  confirmLabel?: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const actions = useFocusFirstButton();
  return (
    <ConfirmOverlay variant="danger" onDismiss={onCancel}>
      <DialogHead icon={iconPath('circle_exclaim')} color="grey" title={title} />
      {text !== undefined ? <div className="tsy-confirm-text">{text}</div> : null}
      <div className="tsy-confirm-actions" ref={actions}>
        <button type="button" className="revision-pill-btn" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button type="button" className="revision-pill-btn revision-pill-btn--danger" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </ConfirmOverlay>
  );
}

export type SubmitOutcome = { ok: boolean; error?: string } | null | undefined | void;

export function PromptDialog({
  icon,
  color = 'grey',
  title,
  text,
  label,
  initialValue = '',
  confirmLabel = 'Create',
  validate,
  onSubmit,
  onCancel,
}: {
  icon?: string;
  color?: StatusColor;
  title: ReactNode;
  text?: ReactNode;
  label?: string;
  initialValue?: string;
  confirmLabel?: string;
  validate?: (value: string) => string | null | undefined;
  onSubmit: (value: string) => Promise<SubmitOutcome> | SubmitOutcome;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(initialValue);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const inputId = useId();

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const validation = validate ? validate(value) || null : null;
  const shownError = submitError ?? (validation && value.trim() !== '' ? validation : null);
  const canSubmit = !validation && !running;

  const submit = async () => {
    if (!canSubmit) return;
    setRunning(true);
    try {
      const result = await onSubmit(value.trim());
      if (!result || result.ok !== true) {
        setSubmitError((result && result.error) || "That didn't work.");
        input.current?.focus();
      }
    } catch (error) {
      setSubmitError((error instanceof Error && error.message) || "That didn't work.");
      input.current?.focus();
    } finally {
      setRunning(false);
    }
  };

  return (
    <ConfirmOverlay variant="info" onDismiss={onCancel}>
      <DialogHead icon={icon} color={color} title={title} />
      {text !== undefined ? <div className="tsy-confirm-text">{text}</div> : null}
      <div className="tsy-prompt-field">
        {label ? (
          <label className="tsy-prompt-label" htmlFor={inputId}>
            {label}
          </label>
        ) : null}
        <input
          id={inputId}
          ref={input}
          className="tsy-prompt-input"
          value={value}
          onChange={(event) => {
            setValue(event.target.value);
            setSubmitError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void submit();
            }
          }}
        />
        <div className={`tsy-prompt-error${shownError ? '' : ' tsy-prompt-error--hidden'}`} role="alert">
          {shownError ?? ' '}
        </div>
      </div>
      <div className="tsy-confirm-actions">
        <button type="button" className="revision-pill-btn" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="revision-pill-btn revision-pill-btn--primary"
          disabled={!canSubmit}
          onClick={() => void submit()}
        >
          {confirmLabel}
        </button>
      </div>
    </ConfirmOverlay>
  );
}
