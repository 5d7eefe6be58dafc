// Keyboard navigation of a list of rows: a focused row moved by the arrow keys, Space to toggle it
// in the selection, Enter to select it alone. The selection itself belongs to the caller.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

// The rows' ids in order, for a list too long to hold them all: looked up by place and by id.
export interface IdList {
  readonly length: number;
  idAt(index: number): string | undefined;
  indexOf(id: string | null): number;
  // The first id, in order, that is in the set; null when none is.
  firstIn(ids: ReadonlySet<string>): string | null;
}

export interface ListNavigationOptions {
  itemIds: readonly string[] | IdList;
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

// An array as an id list: the id -> index map is built on first use and kept while the array is
// the same object; the first selected id is found by scanning, so a first render builds no index.
function useIdList(itemIds: readonly string[] | IdList): IdList {
  const cache = useRef<{ ids: readonly string[] | IdList; list: IdList } | null>(null);
  if (!Array.isArray(itemIds)) return itemIds as IdList;
  if (cache.current?.ids !== itemIds) {
    const ids = itemIds as readonly string[];
    let map: Map<string, number> | null = null;
    cache.current = {
      ids,
      list: {
        length: ids.length,
        idAt: (index) => ids[index],
        indexOf: (id) => {
          if (id === null) return -1;
          if (!map) {
            map = new Map();
            ids.forEach((item, index) => map!.set(item, index));
          }
          return map.get(id) ?? -1;
        },
        firstIn: (selected) => {
          if (selected.size === 0) return null;
          for (const id of ids) if (selected.has(id)) return id;
          return null;
        },
      },
    };
  }
  return cache.current.list;
}

// The focused row stays while it is in the list; else the first selected row, else the first row.
function resolveFocus(stored: string | null, items: IdList, selectedIds: ReadonlySet<string>) {
  if (items.length === 0) return null;
  if (stored !== null && items.indexOf(stored) !== -1) return stored;
  return items.firstIn(selectedIds) ?? items.idAt(0)!;
}

export function useListNavigation<T extends HTMLElement = HTMLDivElement>(options: ListNavigationOptions): ListNavigation<T> {
  const { itemIds, selectedIds, enabled } = options;
  const containerRef = useRef<T | null>(null);
  const elements = useRef(new Map<string, HTMLElement>());
  const [stored, setStored] = useState<string | null>(null);
  const items = useIdList(itemIds);
  const focusedId = resolveFocus(stored, items, selectedIds);
  const latest = useRef({ ...options, items });
  latest.current = { ...options, items };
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
      const { items: ids, enabled: on } = latest.current;
      if (!on || ids.length === 0) return;
      const current = resolveFocus(stored, ids, latest.current.selectedIds);
      const at = current === null ? -1 : ids.indexOf(current);
      switch (event.key) {
        case 'ArrowDown':
        case 'ArrowUp': {
          event.preventDefault();
          const next = at === -1 ? 0 : Math.max(0, Math.min(ids.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)));
          const id = ids.idAt(next)!;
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
    [stored, bringIntoView],
  );

  return {
    containerRef,
    handleKeyDown,
    registerItemRef,
    focusedId: enabled || items.length > 0 ? focusedId : null,
    setFocusById: setStored,
  };
}
