import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

// Draws its children as the last element of the page body, above everything else.
export function BodyPortal({ children }: { children: ReactNode }) {
  return createPortal(children, document.body);
}
