import type { CSSProperties } from 'react';

export type StatusColor = 'orange' | 'pale-green' | 'red' | 'green' | 'grey';

// The icon file is only a mask: the stylesheet's status colour shows through it.
export function StatusIcon({ icon, color = 'grey', className }: { icon: string; color?: StatusColor; className?: string }) {
  const mask = `url("${icon}")`;
  const style: CSSProperties = { maskImage: mask, WebkitMaskImage: mask };
  const classes = `status-icon status-icon--${color}${className ? ` ${className}` : ''}`;
  return <span className={classes} style={style} aria-hidden="true" />;
}
