// The modal window shell and the one-name prompt of the administration views.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { iconClass } from '../icons';
import { BodyPortal } from './BodyPortal';
import { MODAL_LAYER, useFocusTrap } from './focusTrap';

const CLOSE_ICON = iconClass('close');

export function AppModal({
  title,
  icon,
  onClose,
  children,
  overlay,
  className,
}: {
  title: string;
  icon?: string;
  onClose: () => void;
  children?: ReactNode;
  overlay?: ReactNode;
  className?: string;
}) {
  const close = useRef(onClose);
  close.current = onClose;
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, MODAL_LAYER);

  // Bubbling phase: an open confirmation dialog takes Escape first.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <BodyPortal>
      <div
        className="app-modal-overlay"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      >
        <div
          ref={box}
          className={`app-modal${className ? ` ${className}` : ''}`}
          role="dialog"
          aria-modal="true"
          aria-labelledby={titleId}
        >
          <button type="button" className="app-modal-close" aria-label="Close" onClick={onClose}>
            <span className={`app-modal-close-icon ${CLOSE_ICON}`} />
          </button>
          <div className="app-modal-header">
            <div className="app-modal-title" id={titleId}>
              {title}
            </div>
            {icon ? <img className="app-modal-icon" src={icon} alt="" /> : null}
          </div>
          <div className="app-modal-body">{children}</div>
          {overlay}
        </div>
      </div>
    </BodyPortal>
  );
}

export function NamePromptModal({
  title,
  icon,
  label,
  hint,
  confirmLabel,
  defaultValue = '',
  busy = false,
  error = null,
  onConfirm,
  onCancel,
}: {
  title: string;
  icon?: string;
  label: string;
  hint?: ReactNode;
  confirmLabel: string;
  defaultValue?: string;
  busy?: boolean;
  error?: string | null;
  onConfirm: (value: string) => void;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(defaultValue);
  const input = useRef<HTMLInputElement>(null);
  const inputId = useId();
  const trimmed = value.trim();
  const canConfirm = trimmed !== '' && !busy;

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const confirm = () => {
    if (canConfirm) onConfirm(trimmed);
  };

  return (
    <AppModal title={title} icon={icon} onClose={() => (busy ? undefined : onCancel())}>
      <label className="name-prompt-label" htmlFor={inputId}>
        {label}
      </label>
      <input
        id={inputId}
        ref={input}
        className="name-prompt-input"
        value={value}
        disabled={busy}
        onChange={(event) => setValue(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            confirm();
          }
        }}
      />
      {hint ? <div className="name-prompt-hint">{hint}</div> : null}
      {error ? <div className="name-prompt-error">{error}</div> : null}
      <div className="name-prompt-actions">
        <button type="button" className="project-mgmt-delete-cancel" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="project-mgmt-new-btn" disabled={!canConfirm} onClick={confirm}>
          {busy ? 'Working…' : confirmLabel}
        </button>
      </div>
    </AppModal>
  );
}
