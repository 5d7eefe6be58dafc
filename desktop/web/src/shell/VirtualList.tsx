// A list of fixed-height rows that draws only the rows in view (plus a few around them), so a
// hundred thousand rows cost what twenty do. The viewport is at most `maxVisible` rows high.
import { useState, type ReactNode } from 'react';

export interface VirtualListProps {
  count: number;
  rowHeight: number;
  maxVisible: number;
  renderRow: (index: number) => ReactNode;
  overscan?: number;
  className?: string;
}

// The rows to draw for a scroll offset: [first, end).
export function visibleRange(scrollTop: number, count: number, rowHeight: number, maxVisible: number, overscan: number) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil(scrollTop / rowHeight) + maxVisible + overscan);
  return { first, end };
}

export function VirtualList({ count, rowHeight, maxVisible, renderRow, overscan = 4, className }: VirtualListProps) {
  const [scrollTop, setScrollTop] = useState(0);
  const height = Math.min(count, maxVisible) * rowHeight;
  const { first, end } = visibleRange(scrollTop, count, rowHeight, maxVisible, overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i++) {
    rows.push(
      <div key={i} className="virtual-list-row" style={{ position: 'absolute', top: i * rowHeight, left: 0, right: 0, height: rowHeight }}>
        {renderRow(i)}
      </div>,
    );
  }
  return (
    <div
      className={className}
      role="list"
      style={{ position: 'relative', height, overflowY: 'auto' }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div style={{ position: 'relative', height: count * rowHeight }}>{rows}</div>
    </div>
  );
}
