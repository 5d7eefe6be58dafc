// What the Repository panel reads from the rest of the page, in one place so its tests can stand
// in for all of it.
export { useFileTreeTab } from '../fileTreeTab';
export { useConnection } from '../../shell/connection';
export { useServerData } from '../../shell/serverData';
export { useRepoActions } from '../actions';
export type { ActionFlags, RepoActionsResult, SubmitAnswer, SubmitItem, SubmitItems } from '../actions';
export type { DialogRequest } from '../sync';
