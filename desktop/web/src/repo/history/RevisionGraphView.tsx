// One file's revision graph: cards on a canvas that pans with the mouse and zooms with the wheel
// around the view's centre.
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { Avatar } from '../../shell/dialogs';
import {
  buildRevisionGraph,
  cardLeft,
  cardTop,
  centredOn,
  edgePath,
  layoutRevisionGraph,
  surfaceSize,
  wheelZoom,
  type GraphTransform,
  type RevisionNode,
} from './graph';
import { CARD_NAME_LIMIT, cutText } from './historyText';
import type { UserFacts } from './RevisionDetailModal';
import { changeLabel, type FileHistoryEntry } from './types';

export interface RevisionGraphViewProps {
  fileHistory: FileHistoryEntry[];
  relativePath: string;
  serverHeadHash: string | null;
  syncedHash: string | null;
  onOpenRevision: (revision: number) => void;
  getUser: (name: string) => UserFacts;
}

export function RevisionGraphView({
  fileHistory,
  relativePath,
  serverHeadHash,
  syncedHash,
  onOpenRevision,
  getUser,
}: RevisionGraphViewProps) {
  const graph = useMemo(() => {
    const built = buildRevisionGraph(fileHistory, { serverHeadHash, syncedHash });
    return { ...built, nodes: layoutRevisionGraph(built.nodes) };
  }, [fileHistory, serverHeadHash, syncedHash]);
  const { nodes, currentVersion } = graph;
  const viewRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<GraphTransform>({ x: 0, y: 0, zoom: 1 });
  const viewNow = useRef(view);
  viewNow.current = view;

  // A new file or a new number of nodes: back to zoom 1, centred on the current (or last) node.
  useEffect(() => {
    const el = viewRef.current;
    const focus = currentVersion !== null ? nodes[currentVersion - 1] : nodes[nodes.length - 1];
    setView(centredOn(focus, el?.clientWidth ?? 0, el?.clientHeight ?? 0));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [relativePath, nodes.length]);

  // The wheel zooms and never scrolls the page, so the listener must not be passive.
  useEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const rect = el.getBoundingClientRect();
      setView(wheelZoom(viewNow.current, event.deltaY, rect.width / 2, rect.height / 2));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const onMouseDown = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target as HTMLElement;
    if (target.closest('.graph-card, .graph-view-file')) return;
    event.preventDefault();
    const startX = event.clientX;
    const startY = event.clientY;
    const from = viewNow.current;
    const move = (e: MouseEvent) => setView({ ...from, x: from.x + e.clientX - startX, y: from.y + e.clientY - startY });
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const size = surfaceSize(nodes);
  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom})`;
  return (
    <div ref={viewRef} className="graph-view" onMouseDown={onMouseDown} data-zoom={view.zoom}>
      <div className="graph-view-file">{relativePath}</div>
      <svg className="graph-edges" width={size.width} height={size.height} style={{ transform }} aria-hidden="true">
        {nodes.map((node) =>
          node.parent === null ? null : (
            <path
              key={node.version}
              className={`graph-edge${node.isDead ? ' graph-edge--dead' : ''}`}
              d={edgePath(nodes[node.parent - 1]!, node)}
            />
          ),
        )}
      </svg>
      <div className="graph-canvas" style={{ width: size.width, height: size.height, transform }}>
        {nodes.map((node) => (
          <GraphCard key={node.version} node={node} getUser={getUser} onOpen={() => onOpenRevision(node.firstRevision)} />
        ))}
      </div>
    </div>
  );
}

function GraphCard({ node, getUser, onOpen }: { node: RevisionNode; getUser: (name: string) => UserFacts; onOpen: () => void }) {
  const user = getUser(node.author);
  const name = cutText(user.displayName, CARD_NAME_LIMIT);
  const classes = ['graph-card'];
  if (node.isCurrent) classes.push('graph-card--current');
  else if (node.isLocal) classes.push('graph-card--local');
  if (node.isDead) classes.push('graph-card--dead');
  const change = changeLabel(node.change);
  return (
    <div
      className={classes.join(' ')}
      style={{ left: cardLeft(node), top: cardTop(node) }}
      role="button"
      tabIndex={0}
      data-revision={node.firstRevision}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onOpen();
        }
      }}
    >
      <div className="graph-card-version">{node.depth + 1}</div>
      <div className="graph-card-author" title={name.cut ? user.displayName : undefined}>
        <Avatar user={{ avatarUrl: user.avatarUrl }} size={16} />
        <span>{name.text}</span>
      </div>
      <div className={`graph-card-change graph-card-change--${change.toLowerCase()}`}>{change}</div>
      {node.description ? (
        <div className="graph-card-description">{node.description}</div>
      ) : (
        <div className="graph-card-description graph-card-description--empty">(no description)</div>
      )}
    </div>
  );
}
