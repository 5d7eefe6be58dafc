// The settings modal: each switch changes its setting at once.
import { useSettings, type SettingsValue } from '../shell/settings';
import { AppModal } from '../shell/dialogs';
import { iconPath } from '../shell/icons';
import { SETTING_ROWS, type SettingRow } from './account';

type Section = SettingRow['section'];
const SECTIONS: Section[] = ['Appearance', 'Advanced', 'Time Tracking'];

const SETTERS: Record<SettingRow['key'], keyof SettingsValue> = {
  showServerNames: 'setShowServerNames',
  showMemberTimezones: 'setShowMemberTimezones',
  boldTabStyling: 'setBoldTabStyling',
  listChangesHint: 'setListChangesHint',
  warningsEnabled: 'setWarningsEnabled',
  allowUncheckedEdits: 'setAllowUncheckedEdits',
  caDisabled: 'setCaDisabled',
  showTimeTracking: 'setShowTimeTracking',
};

export function SettingsModal({ onClose, onResetWindows }: { onClose: () => void; onResetWindows: () => void }) {
  const settings = useSettings();
  const row = (r: SettingRow) => {
    const stored = settings[r.key] as boolean;
    const on = r.inverted ? !stored : stored;
    const set = settings[SETTERS[r.key]] as (value: boolean) => unknown;
    return (
      <label key={r.key} className="settings-row">
        <span>{r.label}</span>
        <input
          type="checkbox"
          className="settings-checkbox"
          checked={on}
          onChange={(event) => {
            const ticked = event.target.checked;
            void set(r.inverted ? !ticked : ticked);
          }}
        />
        <span className={`settings-toggle${on ? ' settings-toggle--on' : ''}`} aria-hidden="true" />
      </label>
    );
  };
  return (
    <AppModal title="Settings" icon={iconPath('circle_wrench')} onClose={onClose}>
      {SECTIONS.map((section) => (
        <div key={section} className="settings-section">
          <div className="settings-title">{section}</div>
          {SETTING_ROWS.filter((r) => r.section === section).map(row)}
          {section === 'Appearance' ? (
            <button
              type="button"
              className="settings-reset"
              onClick={() => {
                onResetWindows();
                onClose();
              }}
            >
              Reset Windows
            </button>
          ) : null}
          {section === 'Advanced' && settings.caError ? <div className="settings-error">{settings.caError}</div> : null}
        </div>
      ))}
    </AppModal>
  );
}
