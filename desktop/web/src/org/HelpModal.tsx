// The help modal: questions that open and close independently, and the version line.
import { useState } from 'react';
import { AppModal } from '../shell/dialogs';
import { iconPath } from '../shell/icons';
import { CLIENT_VERSION, MAKER_NOTICE, helpEntries } from './account';

export function HelpModal({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = (id: string) =>
    setOpen((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <AppModal title="Help" icon={iconPath('help')} onClose={onClose} className="app-modal--wide">
      {helpEntries.map((entry) => {
        const isOpen = open.has(entry.id);
        return (
          <div key={entry.id} className={`help-entry${isOpen ? ' help-entry--open' : ''}`}>
            <button type="button" className="help-question" aria-expanded={isOpen} onClick={() => toggle(entry.id)}>
              <img className="help-chevron" src={iconPath('arrow_right')} alt="" />
              {entry.question}
            </button>
            {isOpen ? (
              <div className="help-answer">
                {entry.answer.map((part, i) => (
                  <p key={i}>{part}</p>
                ))}
              </div>
            ) : null}
          </div>
        );
      })}
      <div className="help-version">Tessary {CLIENT_VERSION}</div>
      <div className="help-notice">{MAKER_NOTICE}</div>
    </AppModal>
  );
}
