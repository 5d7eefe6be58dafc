// The account modal's pure parts: the picture crop, the password check, the settings table and the
// help entries. No React here.

export const AVATAR_SIDE = 128;
export const DISPLAY_NAME_MAX = 16;
export const CLIENT_VERSION = '0.3.0';
export const MAKER_NOTICE = 'Made by the Tessary developers.';

// The largest centred square of an image.
export function centredSquare(width: number, height: number): { sx: number; sy: number; side: number } {
  const side = Math.min(width, height);
  return { sx: (width - side) / 2, sy: (height - side) / 2, side };
}

// The error of a password change before anything is sent, or null to send it.
export function passwordProblem(next: string, confirm: string): string | null {
  if (next === '') return 'Enter a new password.';
  if (next !== confirm) return 'New passwords do not match.';
  return null;
}

export type SettingKey =
  | 'showServerNames'
  | 'showMemberTimezones'
  | 'boldTabStyling'
  | 'listChangesHint'
  | 'warningsEnabled'
  | 'allowUncheckedEdits'
  | 'caDisabled'
  | 'showTimeTracking';

export interface SettingRow {
  section: 'Appearance' | 'Advanced' | 'Time Tracking';
  label: string;
  key: SettingKey;
  inverted?: boolean;
}

export const SETTING_ROWS: readonly SettingRow[] = [
  { section: 'Appearance', label: 'Show server names', key: 'showServerNames' },
  { section: 'Appearance', label: 'Show member timezones', key: 'showMemberTimezones' },
  { section: 'Appearance', label: 'Bold tabs', key: 'boldTabStyling' },
  { section: 'Appearance', label: 'List changes hint', key: 'listChangesHint' },
  { section: 'Advanced', label: 'Disable conflict/rollback warnings', key: 'warningsEnabled', inverted: true },
  { section: 'Advanced', label: "Allow editing files that aren't checked out", key: 'allowUncheckedEdits' },
  { section: 'Advanced', label: "Don't trust certificate authorities", key: 'caDisabled' },
  { section: 'Time Tracking', label: 'Show time tracking page', key: 'showTimeTracking' },
];

export interface HelpEntry {
  id: string;
  question: string;
  answer: readonly string[];
}

export const helpEntries: readonly HelpEntry[] = [
  {
    id: 'checkout',
    question: 'What is checking out?',
    answer: [
      'To check out a file or folder, select it and click "Checkout". Checking out gives you the exclusive right to edit it: while it is checked out to you, nobody else can submit changes to it. This protects your work from being overwritten and keeps two people from editing the same file at once.',
    ],
  },
  {
    id: 'revert',
    question: 'What does reverting mean?',
    answer: [
      "Reverting a local file resets it to the server's version, discarding your changes to it.",
      'Reverting a server file performs a rollback: the file is made to match a previous revision exactly. In a long history, the graph view helps you find the revision you want.',
    ],
  },
  {
    id: 'howto',
    question: 'How should I use revision control?',
    answer: [
      'When you start, check out what you plan to touch. When you are done, mark brand-new files to be added, select your changes and click "Submit" (or click "List Changes" first to review them). Write a brief, accurate description and submit. If there is a conflict, the client tells you why.',
    ],
  },
  {
    id: 'upload',
    question: "Why can't I upload a file?",
    answer: [
      "A submit can be refused for a few reasons: the file's name breaks a cross-platform naming rule (shown as a naming issue status); the file is on the ignore list (ignore.txt), which keeps settings and temporary files out of the shared repository; or it conflicts with a newer copy on the server. In that last case, revert to pull the latest version, re-apply your work and submit again.",
    ],
  },
  {
    id: 'multi-device',
    question: 'How do I use a repository with multiple devices?',
    answer: [
      'Each device is its own workspace and checks out files independently. A checkout belongs to the device that made it, so changes made on one computer must be submitted before they can be used on another. Files left checked out on a computer you cannot reach can be force-checked-in from your device list.',
    ],
  },
];
