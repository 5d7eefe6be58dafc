// Keyboard navigation of a list of rows: a focused row moved by the arrow keys, Space to toggle it
// in the selection, Enter to select it alone. The selection itself belongs to the caller.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

export interface ListNavigationOptions {
  itemIds: readonly string[];
  selectedIds: ReadonlySet<string>;
  onToggleSelect: (id: string) => void;
  onSelectSingle: (id: string) => void;
  enabled: boolean;
  scrollFallback?: (index: number) => void;
}

export interface ListNavigation<T extends HTMLElement> {
  containerRef: RefObject<T | null>;
  handleKeyDown: (event: KeyboardEvent) => void;
  registerItemRef: (id: string, element: HTMLElement | null) => void;
  focusedId: string | null;
  setFocusById: (id: string | null) => void;
}

// id -> index of one list, built on first use and kept while the list is the same object.
export function useIndexOf(itemIds: readonly string[]) {
  const cache = useRef<{ ids: readonly string[]; map: Map<string, number> | null }>({ ids: itemIds, map: null });
  if (cache.current.ids !== itemIds) cache.current = { ids: itemIds, map: null };
  return useCallback((id: string | null): number => {
    if (id === null) return -1;
    const entry = cache.current;
    if (!entry.map) {
      entry.map = new Map();
      entry.ids.forEach((item, index) => entry.map!.set(item, index));
    }
    return entry.map.get(id) ?? -1;
  }, []);
}

// The focused row stays while it is in the list; else the first selected row, else the first row.
// The list is scanned in order rather than indexed, so a first render builds no index.
function resolveFocus(
  stored: string | null,
  itemIds: readonly string[],
  selectedIds: ReadonlySet<string>,
  indexOf: (id: string | null) => number,
) {
  if (itemIds.length === 0) return null;
  if (stored !== null && indexOf(stored) !== -1) return stored;
  if (selectedIds.size > 0) {
    for (const id of itemIds) if (selectedIds.has(id)) return id;
  }
  return itemIds[0]!;
}

export function useListNavigation<T extends HTMLElement = HTMLDivElement>(options: ListNavigationOptions): ListNavigation<T> {
  const { itemIds, selectedIds, enabled } = options;
  const containerRef = useRef<T | null>(null);
  const elements = useRef(new Map<string, HTMLElement>());
  const [stored, setStored] = useState<string | null>(null);
  const indexOf = useIndexOf(itemIds);
  const focusedId = resolveFocus(stored, itemIds, selectedIds, indexOf);
  const latest = useRef(options);
  latest.current = options;
  const frame = useRef<number | null>(null);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const registerItemRef = useCallback((id: string, element: HTMLElement | null) => {
    if (element) elements.current.set(id, element);
    else elements.current.delete(id);
  }, []);

  const bringIntoView = useCallback((id: string, index: number) => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const element = elements.current.get(id);
      if (element) element.scrollIntoView?.({ block: 'nearest' });
      else latest.current.scrollFallback?.(index);
    });
  }, []);

  const handleKeyDown = useCallback(
    (event: KeyboardEvent) => {
      const { itemIds: ids, enabled: on } = latest.current;
      if (!on || ids.length === 0) return;
      const current = resolveFocus(stored, ids, latest.current.selectedIds, indexOf);
      const at = current === null ? -1 : indexOf(current);
      switch (event.key) {
        case 'ArrowDown':
        case 'ArrowUp': {
          event.preventDefault();
          const next = at === -1 ? 0 : Math.max(0, Math.min(ids.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)));
          const id = ids[next]!;
          setStored(id);
          bringIntoView(id, next);
          return;
        }
        case ' ':
          if (current === null) return;
          event.preventDefault();
          latest.current.onToggleSelect(current);
          return;
        case 'Enter':
          if (current === null) return;
          event.preventDefault();
          latest.current.onSelectSingle(current);
          return;
        default:
      }
    },
    [stored, indexOf, bringIntoView],
  );

  return {
    containerRef,
    handleKeyDown,
    registerItemRef,
    focusedId: enabled || itemIds.length > 0 ? focusedId : null,
    setFocusById: setStored,
  };
}
