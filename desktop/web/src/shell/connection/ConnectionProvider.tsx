// Skeleton: replaced by the session store.
import type { ReactNode } from 'react';

export function ConnectionProvider({ children }: { deviceId: string; children: ReactNode }) {
  return <>{children}</>;
}
