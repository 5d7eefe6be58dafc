// The user's preferences (local storage) and the native certificate-authority trust policy.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { shellObject } from './native/shellObject';
import { STORAGE_KEYS, readStored, writeStored } from './storage';

export interface UserSettings {
  showServerNames: boolean;
  showMemberTimezones: boolean;
  allowUncheckedEdits: boolean;
  warningsEnabled: boolean;
  showTimeTracking: boolean;
  boldTabStyling: boolean;
  listChangesHint: boolean;
}

export const DEFAULT_SETTINGS: UserSettings = {
  showServerNames: true,
  showMemberTimezones: false,
  allowUncheckedEdits: false,
  warningsEnabled: true,
  showTimeTracking: false,
  boldTabStyling: false,
  listChangesHint: true,
};

export const CA_POLICY_ERROR = 'Could not update this setting. Try again.';

type Setter = (value: boolean) => void;

export interface SettingsValue extends UserSettings {
  setShowServerNames: Setter;
  setShowMemberTimezones: Setter;
  setAllowUncheckedEdits: Setter;
  setWarningsEnabled: Setter;
  setShowTimeTracking: Setter;
  setBoldTabStyling: Setter;
  setListChangesHint: Setter;
  caDisabled: boolean;
  setCaDisabled: (disabled: boolean) => Promise<void>;
  caError: string | null;
}

// Stored keys this version does not know stay in the record and are written back.
type StoredSettings = UserSettings & Record<string, unknown>;

function loadSettings(): StoredSettings {
  return { ...DEFAULT_SETTINGS, ...readStored<object>(STORAGE_KEYS.settings, {}) } as StoredSettings;
}

const SettingsContext = createContext<SettingsValue | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<StoredSettings>(loadSettings);
  const [caDisabled, setCaDisabledState] = useState(false);
  const [caError, setCaError] = useState<string | null>(null);
  const userChoseCa = useRef(false);

  useEffect(() => {
    const shell = shellObject();
    if (!shell) return;
    let live = true;
    shell.invoke('trust_policy_get').then(
      (disabled) => {
        if (live && !userChoseCa.current && typeof disabled === 'boolean') setCaDisabledState(disabled);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const setCaDisabled = useCallback(async (disabled: boolean) => {
    setCaError(null);
    const shell = shellObject();
    try {
      if (!shell) throw new Error('no desktop');
      await shell.invoke('trust_policy_set', { disabled });
      userChoseCa.current = true;
      setCaDisabledState(disabled);
    } catch {
      setCaError(CA_POLICY_ERROR);
    }
  }, []);

  const update = useCallback((key: keyof UserSettings, value: boolean) => {
    setSettings((previous) => {
      const next = { ...previous, [key]: value };
      writeStored(STORAGE_KEYS.settings, next);
      return next;
    });
  }, []);

  const setters = useMemo(
    () => ({
      setShowServerNames: (v: boolean) => update('showServerNames', v),
      setShowMemberTimezones: (v: boolean) => update('showMemberTimezones', v),
      setAllowUncheckedEdits: (v: boolean) => update('allowUncheckedEdits', v),
      setWarningsEnabled: (v: boolean) => update('warningsEnabled', v),
      setShowTimeTracking: (v: boolean) => update('showTimeTracking', v),
      setBoldTabStyling: (v: boolean) => update('boldTabStyling', v),
      setListChangesHint: (v: boolean) => update('listChangesHint', v),
    }),
    [update],
  );

  const value = useMemo<SettingsValue>(
    () => ({
      showServerNames: settings.showServerNames,
      showMemberTimezones: settings.showMemberTimezones,
      allowUncheckedEdits: settings.allowUncheckedEdits,
      warningsEnabled: settings.warningsEnabled,
      showTimeTracking: settings.showTimeTracking,
      boldTabStyling: settings.boldTabStyling,
      listChangesHint: settings.listChangesHint,
      ...setters,
      caDisabled,
      setCaDisabled,
      caError,
    }),
    [settings, setters, caDisabled, setCaDisabled, caError],
  );

  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error('useSettings must be used within SettingsProvider');
  return value;
}
