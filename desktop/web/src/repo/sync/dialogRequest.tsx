// The one dialog slot of the repository views: a request describes the dialog, `DialogSlot` draws
// it with the dialog kit. A new request replaces the shown one; null closes it.
import { ChoiceDialog, ConfirmDialog, FileListDialog, NoticeDialog } from '../../shell/dialogs';
import type { ConfirmVariant, StatusColor } from '../../shell/dialogs';

export type DialogColor = StatusColor;

export interface InfoRequest {
  type: 'info';
  icon: string;
  color: DialogColor;
  title: string;
  text: string;
  variant?: ConfirmVariant;
}

export interface ConfirmRequest {
  type: 'confirm';
  title: string;
  text: string;
  onConfirm: () => void;
}

export interface ChoiceRequest {
  type: 'choice';
  icon: string;
  color: DialogColor;
  title: string;
  text: string;
  options: { label: string; action: () => void }[];
}

export interface FileListRequest {
  type: 'filelist';
  variant: ConfirmVariant;
  icon: string;
  color: DialogColor;
  title: string;
  text: string;
  rows: { path: string; note?: string }[];
  columnLabel?: string;
  actions: { label: string; action: () => void; danger?: boolean }[];
}

export type DialogRequest = InfoRequest | ConfirmRequest | ChoiceRequest | FileListRequest;

export function DialogSlot({ request, onClose }: { request: DialogRequest | null; onClose: () => void }) {
  if (!request) return null;
  switch (request.type) {
    case 'info':
      return (
        <NoticeDialog
          icon={request.icon}
          color={request.color}
          title={request.title}
          text={request.text}
          variant={request.variant ?? 'info'}
          onClose={onClose}
        />
      );
    case 'confirm':
      return (
        <ConfirmDialog
          title={request.title}
          text={request.text}
          onCancel={onClose}
          onConfirm={() => {
            onClose();
            request.onConfirm();
          }}
        />
      );
    case 'choice':
      return (
        <ChoiceDialog
          icon={request.icon}
          color={request.color}
          title={request.title}
          text={request.text}
          options={request.options}
          onDismiss={onClose}
        />
      );
    case 'filelist':
      return (
        <FileListDialog
          variant={request.variant}
          icon={request.icon}
          color={request.color}
          title={request.title}
          text={request.text}
          rows={request.rows}
          columnLabel={request.columnLabel}
          actions={request.actions}
          onDismiss={onClose}
        />
      );
  }
}
