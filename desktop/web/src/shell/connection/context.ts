// The session store's context and hook. The provider lives in ConnectionProvider.tsx.
import { createContext, useContext } from 'react';
import type { ConnectionValue } from './types';

export const ConnectionContext = createContext<ConnectionValue | null>(null);

export function useConnection(): ConnectionValue {
  const value = useContext(ConnectionContext);
  if (!value) throw new Error('useConnection must be used within ConnectionProvider');
  return value;
}
