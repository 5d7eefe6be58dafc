// The application's own context menu: kept inside the window, sized to its widest item, closed by
// a press outside, a wheel turn or Escape, with one-letter hotkeys.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { BodyPortal } from './BodyPortal';

export interface ContextMenuItem {
  key: string;
  label?: string;
  icon?: string;
  hotkey?: string;
  disabled?: boolean;
  separator?: boolean;
  onClick?: () => void;
}

const EDGE = 4;

function px(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

function labelWithAccel(label: string, hotkey: string | undefined, disabled: boolean): ReactNode {
  if (!hotkey || disabled) return label;
  const at = label.toLowerCase().indexOf(hotkey.toLowerCase());
  if (at === -1) return label;
  return (
    <>
      {label.slice(0, at)}
      <span className="context-menu-accel">{label.slice(at, at + hotkey.length)}</span>
      {label.slice(at + hotkey.length)}
    </>
  );
}

export function ContextMenu({
  x,
  y,
  items,
  onClose,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
}) {
  const overlay = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | undefined>(undefined);
  const [position, setPosition] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    overlay.current?.focus();
  }, []);

  // The widest item decides the menu's width.
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    let widest = 0;
    for (const item of el.querySelectorAll<HTMLElement>('.context-menu-item')) {
      const style = getComputedStyle(item);
      let w = px(style.paddingLeft) + px(style.paddingRight);
      for (const part of ['.context-menu-gutter', '.context-menu-label', '.context-menu-tail']) {
        const child = item.querySelector<HTMLElement>(part);
        if (child) w += child.getBoundingClientRect().width;
      }
      widest = Math.max(widest, w);
    }
    if (widest > 0) {
      const style = getComputedStyle(el);
      setWidth(Math.ceil(widest + px(style.paddingLeft) + px(style.paddingRight)));
    } else {
      setWidth(undefined);
    }
  }, [items]);

  // Kept at least 4 px inside the window.
  useLayoutEffect(() => {
    const el = menu.current;
    const rect = el?.getBoundingClientRect();
    const w = width ?? rect?.width ?? 0;
    const h = rect?.height ?? 0;
    setPosition({
      left: Math.max(EDGE, Math.min(x, window.innerWidth - w - EDGE)),
      top: Math.max(EDGE, Math.min(y, window.innerHeight - h - EDGE)),
    });
  }, [x, y, width]);

  const run = (item: ContextMenuItem) => {
    onClose();
    item.onClick?.();
  };

  return (
    <BodyPortal>
      <div
        ref={overlay}
        className="context-menu-overlay"
        tabIndex={-1}
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          if (event.target === event.currentTarget) onClose();
        }}
        onWheel={onClose}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
            return;
          }
          if (event.metaKey || event.ctrlKey || event.altKey || event.key.length !== 1) return;
          const key = event.key.toLowerCase();
          const item = items.find((i) => !i.separator && !i.disabled && i.hotkey && i.hotkey.toLowerCase() === key);
          if (!item) return;
          event.preventDefault();
          run(item);
        }}
      >
        <div
          ref={menu}
          className="context-menu"
          role="menu"
          style={{ left: position.left, top: position.top, width }}
          onMouseDown={(event) => event.stopPropagation()}
        >
          {items.map((item) =>
            item.separator ? (
              <div key={item.key} className="context-menu-separator" role="separator" />
            ) : (
              <div
                key={item.key}
                className={`context-menu-item${item.disabled ? ' context-menu-item--disabled' : ''}`}
                role="menuitem"
                aria-disabled={item.disabled ? true : undefined}
                onClick={() => {
                  if (!item.disabled) run(item);
                }}
              >
                <span className="context-menu-gutter">
                  {item.icon ? <img className="context-menu-icon" src={item.icon} alt="" /> : null}
                </span>
                <span className="context-menu-label">{labelWithAccel(item.label ?? '', item.hotkey, !!item.disabled)}</span>
                <span className="context-menu-tail" />
                {item.hotkey && !item.disabled ? (
                  <span className="context-menu-hotkey">{item.hotkey.toUpperCase()}</span>
                ) : null}
              </div>
            ),
          )}
        </div>
      </div>
    </BodyPortal>
  );
}
