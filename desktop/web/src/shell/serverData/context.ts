// The server data store's context and hook. The provider lives in ServerDataProvider.tsx.
import { createContext, useContext } from 'react';
import type { ServerDataValue } from './types';

export const ServerDataContext = createContext<ServerDataValue | null>(null);

export function useServerData(): ServerDataValue {
  const value = useContext(ServerDataContext);
  if (!value) throw new Error('useServerData must be used within ServerDataProvider');
  return value;
}
