// Draws the open modal by its id; an id it does not know draws nothing. Each modal is one line.
import type { ReactNode } from 'react';
import { ConnectionsModal } from '../shell/connection/ConnectionsModal';
import { AccountModal } from '../org/AccountModal';
import { HelpModal } from '../org/HelpModal';
import { SettingsModal } from '../org/SettingsModal';

export type ModalId = 'connections' | 'settings' | 'help' | 'account';

export interface ModalProps {
  onClose: () => void;
  onResetWindows: () => void;
}

const MODALS: Partial<Record<string, (props: ModalProps) => ReactNode>> = {
  connections: ({ onClose }) => <ConnectionsModal onClose={onClose} />,
  settings: ({ onClose, onResetWindows }) => <SettingsModal onClose={onClose} onResetWindows={onResetWindows} />,
  help: ({ onClose }) => <HelpModal onClose={onClose} />,
  account: ({ onClose }) => <AccountModal onClose={onClose} />,
};

export function ModalHost({ modal, ...props }: { modal: string | null } & ModalProps) {
  const draw = modal !== null && Object.prototype.hasOwnProperty.call(MODALS, modal) ? MODALS[modal] : undefined;
  return draw ? <>{draw(props)}</> : null;
}
