export { ServerDataContext, useServerData } from './context';
export { ServerDataProvider, POLL_INTERVAL_MS } from './ServerDataProvider';
export { ServerDataStore, NO_PROJECT, projectKey } from './store';
export type * from './types';
