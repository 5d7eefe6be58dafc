// Tab and Shift+Tab stay inside the top open modal, so the keyboard never walks into the page
// behind its overlay. Confirmations (layer 2) lie above modal windows (layer 1); within a layer the
// one opened last is on top.
import { useEffect, type RefObject } from 'react';

export const MODAL_LAYER = 1;
export const CONFIRM_LAYER = 2;

interface Trap {
  root: RefObject<HTMLElement | null>;
  layer: number;
  order: number;
}

const traps: Trap[] = [];
let opened = 0;

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

function reachable(element: HTMLElement): boolean {
  if (element.tabIndex < 0 || element.matches(':disabled') || element.closest('[inert]')) return false;
  if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
  // Engines without checkVisibility (the component tests' DOM) count every element as drawn.
  return typeof element.checkVisibility !== 'function' || element.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
}

function topTrap(): Trap | undefined {
  let top: Trap | undefined;
  for (const trap of traps) {
    if (!trap.root.current) continue;
    if (!top || trap.layer > top.layer || (trap.layer === top.layer && trap.order > top.order)) top = trap;
  }
  return top;
}

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const root = topTrap()?.root.current;
  if (!root) return;
  const items = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(reachable);
  const active = document.activeElement;
  const at = active instanceof HTMLElement ? items.indexOf(active) : -1;
  // Inside, away from either end, the browser's own order stays within the modal.
  if (at >= 0 && !(event.shiftKey ? at === 0 : at === items.length - 1)) return;
  event.preventDefault();
  if (items.length === 0) {
    root.focus();
    return;
  }
  (event.shiftKey ? items[items.length - 1] : items[0])!.focus();
}

// Keeps Tab inside `root` while it is the top modal.
export function useFocusTrap(root: RefObject<HTMLElement | null>, layer: number) {
  useEffect(() => {
    const trap: Trap = { root, layer, order: ++opened };
    traps.push(trap);
    if (traps.length === 1) document.addEventListener('keydown', onKeyDown, true);
    return () => {
      traps.splice(traps.indexOf(trap), 1);
      if (traps.length === 0) document.removeEventListener('keydown', onKeyDown, true);
    };
  }, [root, layer]);
}
