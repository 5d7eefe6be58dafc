export { ConnectionContext, useConnection } from './context';
export { ConnectionProvider } from './ConnectionProvider';
export type * from './types';
