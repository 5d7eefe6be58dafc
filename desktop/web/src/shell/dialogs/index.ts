export { AppModal, NamePromptModal } from './AppModal';
export { Avatar, type AvatarUser } from './Avatar';
export { BodyPortal } from './BodyPortal';
export {
  ChoiceDialog,
  ConfirmDialog,
  ConfirmOverlay,
  FileListDialog,
  NoticeDialog,
  PromptDialog,
  type ChoiceOption,
  type ConfirmVariant,
  type DialogAction,
  type FileListRow,
} from './confirm';
export { ContextMenu, type ContextMenuItem } from './ContextMenu';
export { CONFIRM_LAYER, MODAL_LAYER, useFocusTrap } from './focusTrap';
export { StatusIcon, statusPicture, type StatusColor } from './StatusIcon';
