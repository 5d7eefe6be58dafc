// The tree table of the Repository panel's two tabs: one row per visible node, only the rows of
// the viewport drawn, status chips and folder tallies, mouse and keyboard selection. It owns no
// data: nodes, selection, sort and scroll position come in and every change goes out.
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { StatusIcon, statusPicture } from '../../shell/dialogs';
import { iconClass } from '../../shell/icons';
import { folderDeleteDescriptor, sortValue, toggleFolder, type SortColumn, type TreeNode, type TreeSort } from './model';
import {
  FolderCounts,
  NodePaths,
  countedTallies,
  folderTallies,
  isTallies,
  nodePath,
  rowSortKey,
  rowStatus,
  toggleInSet,
  type ChipDescriptor,
  type RowStatus,
  type RowStatusInputs,
  type StatusMap,
  type Tally,
} from './tallies';
import { useListNavigation } from './useListNavigation';
import { RowIndex, RowSlots } from './visibleRows';
import { INDENT, INITIAL_VIEWPORT, ROW_HEIGHT, scrollTopFor, treeWindow } from './windowMath';

export interface VersionCount {
  your: number;
  server: number;
}

export interface FileTreeProps {
  nodes: TreeNode[];
  setNodes: (next: TreeNode[] | ((nodes: TreeNode[]) => TreeNode[])) => void;
  mode: 'repo' | 'workspace';
  selectedIds: ReadonlySet<string>;
  anchorId: string | null;
  onSelect: (selected: Set<string>, anchor: string | null) => void;
  sort: TreeSort;
  onSort: (sort: TreeSort) => void;
  scrollTop: number;
  onScroll: (scrollTop: number) => void;
  visible: boolean;
  rootId: string;
  statuses: StatusMap | null;
  onStatusClick?: (descriptor: ChipDescriptor, path: string) => void;
  onFolderTallyClick?: (tally: Tally, folder: TreeNode) => void;
  pulsePaths?: ReadonlySet<string> | null;
  deletedFolders?: ReadonlySet<string> | null;
  onContextMenuRow?: (event: MouseEvent, node: TreeNode) => void;
  onContextMenuEmpty?: (event: MouseEvent, options: { selectAll: () => void }) => void;
  onOpenFile?: (node: TreeNode) => void;
  dropTargetId?: string | null;
  versionFractionOf?: (path: string) => VersionCount | null;
  onVisiblePathsChange?: (paths: string[]) => void;
}

const COLUMNS: { key: SortColumn; label: string; className: string }[] = [
  { key: 'name', label: 'Name', className: 'col-name' },
  { key: 'status', label: 'Status', className: 'col-status' },
  { key: 'size', label: 'Size', className: 'col-size' },
  { key: 'modified', label: 'Modified', className: 'col-modified' },
];

// The gap between the parts of the Name cell (.tree-col-name in views.css) and the width of a
// folder's toggle (.tree-toggle), whose place a file's name keeps.
const NAME_GAP = 4;
const TOGGLE_WIDTH = 14;

const onButton = (event: { target: EventTarget }) => event.target instanceof Element && event.target.closest('button') !== null;
// What Tab reaches in a row: its chips and status buttons (the toggle is left to the arrow keys).
const ROW_FOCUSABLE = 'button:not([tabindex="-1"])';
const hasChildren = (node: TreeNode) => node.type === 'folder' && (node.children?.length ?? 0) > 0;

interface RowHandlers {
  mouseDown: (event: MouseEvent, id: string) => void;
  mouseEnter: (id: string) => void;
  click: (event: MouseEvent, id: string) => void;
  doubleClick: (event: MouseEvent, node: TreeNode) => void;
  contextMenu: (event: MouseEvent, node: TreeNode) => void;
  toggle: (id: string) => void;
  statusClick: (descriptor: ChipDescriptor, path: string) => void;
  tallyClick: (tally: Tally, node: TreeNode) => void;
  register: (id: string, element: HTMLElement | null) => void;
}

// The style of a chip that draws its icon as its background, one object per picture, so a chip
// drawn again with the same picture leaves its style alone.
const pictureStyles = new Map<string, CSSProperties>();
function pictureStyle(picture: string): CSSProperties {
  let style = pictureStyles.get(picture);
  if (!style) {
    style = { backgroundImage: picture };
    pictureStyles.set(picture, style);
  }
  return style;
}

// One chip of a folder's tallies, drawn again only when its tally is a new one.
const TallyChip = memo(function TallyChip({ tally, titled }: { tally: Tally; titled: boolean }) {
  // The icon is the chip's own background where it can be: a folder row draws up to seven chips,
  // and an element fewer in each is much of a refresh's layout work.
  const picture = statusPicture(tally.icon, tally.color);
  return (
    <button
      type="button"
      data-tally={tally.key}
      className={`status-chip status-tally status-chip--${tally.color}${picture ? ' status-tally--picture' : ''}`}
      style={picture ? pictureStyle(picture) : undefined}
      aria-label={tally.title}
      title={titled ? tally.title : undefined}
    >
      {picture ? null : <StatusIcon icon={tally.icon} color={tally.color} />}
      {tally.count}
    </button>
  );
});

function TallyChips({ tallies, node, onClick }: { tallies: Tally[]; node: TreeNode; onClick: RowHandlers['tallyClick'] }) {
  const box = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  // The chip under the pointer: only it carries its title, for the tooltip. A changed title
  // costs the browser a fresh style for its element, and a refresh changes the counts of many
  // chips; their text for assistive tools is the label, which costs none.
  const hovered = useRef<Tally['key'] | null>(null);
  // Whether the chips are cut, measured again only when their widths can change: the cell's width
  // is fixed and a chip's width follows its digits, which are all of one width.
  const widths = tallies.map((tally) => `${tally.key}:${String(tally.count).length}`).join(' ');
  useLayoutEffect(() => {
    const el = box.current;
    setOverflow(!!el && el.scrollWidth > el.clientWidth + 1);
  }, [widths]);
  // The chips' events are handled here, once for the row, by handlers made once that read the
  // tallies shown: a refresh that changes a count changes nothing else in the page.
  const latest = useRef({ tallies, node, onClick });
  latest.current = { tallies, node, onClick };
  const events = useMemo(() => {
    const chipOf = (event: MouseEvent): { chip: HTMLElement; tally: Tally } | null => {
      const chip = event.target instanceof Element ? event.target.closest<HTMLElement>('.status-tally') : null;
      const tally = chip ? latest.current.tallies.find((t) => t.key === chip.dataset.tally) : undefined;
      return chip && tally ? { chip, tally } : null;
    };
    return {
      onClick: (event: MouseEvent) => {
        const hit = chipOf(event);
        if (hit) latest.current.onClick(hit.tally, latest.current.node);
      },
      onMouseOver: (event: MouseEvent) => {
        const hit = chipOf(event);
        if (!hit) return;
        hovered.current = hit.tally.key;
        hit.chip.title = hit.tally.title;
      },
      onMouseOut: (event: MouseEvent) => {
        const hit = chipOf(event);
        if (!hit || (event.relatedTarget instanceof Node && hit.chip.contains(event.relatedTarget))) return;
        hovered.current = null;
        hit.chip.removeAttribute('title');
      },
    };
  }, []);
  return (
    <div className="tree-col-status tree-col-tallies">
      <div className="status-tallies" ref={box} {...events}>
        {tallies.map((tally) => (
          <TallyChip key={tally.key} tally={tally} titled={hovered.current === tally.key} />
        ))}
      </div>
      {overflow ? <span className="status-tally-more status-tally-overflow">…</span> : null}
    </div>
  );
}

interface RowProps {
  node: TreeNode;
  depth: number;
  path: string;
  mode: 'repo' | 'workspace';
  selected: boolean;
  focused: boolean;
  status: RowStatus;
  pulse: boolean;
  dropTarget: boolean;
  count: string | null;
  handlers: RowHandlers;
}

const Row = memo(function Row({ node, depth, path, mode, selected, focused, status, pulse, dropTarget, count, handlers }: RowProps) {
  const folder = node.type === 'folder';
  const deleted = !!status && !isTallies(status) && status.kind === 'markedForDelete';
  let classes = 'tree-node';
  if (selected) classes += ' tree-node--selected';
  if (focused) classes += ' tree-node--focused';
  if (node.isRoot) classes += ' tree-node--root';
  if (deleted) classes += ' tree-node--deleted';
  if (dropTarget) classes += ' tree-node--drop-target';
  const empty = folder && (!hasChildren(node) || node.unreadable === true);
  const id = node.id;
  // The parts a new status leaves alone are kept as they are, so a refresh that changes a row's
  // tallies draws its chips again and nothing else of it.
  const register = useCallback((element: HTMLDivElement | null) => handlers.register(id, element), [handlers, id]);
  const nameCell = useMemo(() => {
    const icon = iconClass(folder ? 'folder' : 'file');
    const arrow = iconClass(node.expanded ? 'arrow_down' : 'arrow_right');
    return (
      <div className="tree-col-name" style={{ paddingLeft: depth * INDENT + NAME_GAP + (folder ? 0 : TOGGLE_WIDTH + NAME_GAP) }}>
        {folder ? (
          <button
            type="button"
            className={`tree-toggle${empty ? ' tree-toggle--empty' : ''}`}
            tabIndex={-1}
            aria-label={node.expanded ? 'Collapse' : 'Expand'}
            onClick={() => {
              if (!empty) handlers.toggle(id);
            }}
          >
            {empty ? null : <span className={`tree-toggle-arrow ${arrow}`} />}
          </button>
        ) : null}
        <span className={`tree-icon ${icon}${folder ? ` tree-icon--${mode} tree-icon--folder-${mode}` : ''}`} />
        {/* A pulsing name has its own element per node, so its pulse starts afresh when another
            node's row takes it; other names keep the row's element, so a new order or a scroll
            re-lays out their text instead of building new elements. */}
        <span key={pulse ? id : ''} className={`tree-label${pulse ? ' tree-label--pulse' : ''}${deleted ? ' tree-label--deleted' : ''}`}>
          {node.name}
        </span>
        {count ? <span className="tree-revision-count">{count}</span> : null}
      </div>
    );
  }, [node, folder, empty, id, depth, mode, pulse, deleted, count, handlers]);
  // The row's handlers stay the same objects while its node does: a changed handler costs React
  // a look at the element's properties and the browser a new click listener.
  const events = useMemo(
    () => ({
      onMouseDown: (event: MouseEvent) => handlers.mouseDown(event, id),
      onMouseEnter: () => handlers.mouseEnter(id),
      onClick: (event: MouseEvent) => handlers.click(event, id),
      onDoubleClick: (event: MouseEvent) => handlers.doubleClick(event, node),
      onContextMenu: (event: MouseEvent) => handlers.contextMenu(event, node),
    }),
    [handlers, id, node],
  );
  const size = useMemo(() => <span className="tree-col-size">{node.size || '--'}</span>, [node.size]);
  const modified = useMemo(() => <span className="tree-col-modified">{node.modified || '--'}</span>, [node.modified]);
  return (
    <div className={classes} data-node-id={id} ref={register} {...events}>
      {/* The ribbon is the row's ::before and the indent the Name cell's padding, and a file has
          no hidden toggle to keep its name in line (the padding holds its place), so a row is
          built of fewer elements. */}
      {nameCell}
      {/* Without a status the cell is left out: the size and modified cells keep their columns. */}
      {status === null ? null : isTallies(status) ? (
        <TallyChips tallies={status.tallies} node={node} onClick={handlers.tallyClick} />
      ) : (
        <button
          type="button"
          className={`tree-col-status status-chip status-chip--${status.color}`}
          title={status.title}
          onClick={() => handlers.statusClick(status, path)}
        >
          <StatusIcon icon={status.icon} color={status.color} />
          <span className="status-chip-label">{status.label}</span>
        </button>
      )}
      {size}
      {modified}
    </div>
  );
});

// A row's list item, placed at its row by a transform. Drawn again only when something of it
// changed, so a refresh that changes some rows' statuses leaves the others' items alone.
const TreeItem = memo(function TreeItem({ itemId, index, striped, ...row }: RowProps & { itemId: string; index: number; striped: boolean }) {
  return (
    <li id={itemId} className={striped ? 'tree-item tree-item--alt' : 'tree-item'} style={{ transform: `translateY(${index * ROW_HEIGHT}px)` }}>
      <Row {...row} />
    </li>
  );
});

// The column headers; drawn again only when the order changes.
const TreeHeader = memo(function TreeHeader({ sort, onClick }: { sort: TreeSort; onClick: (column: SortColumn) => void }) {
  return (
    <div className="file-tree-header">
      <span className="file-tree-header-ribbon" />
      {COLUMNS.map((column) => {
        const active = sort.column === column.key;
        return (
          <button
            key={column.key}
            type="button"
            className={`file-tree-header-col ${column.className}${active ? ' file-tree-header-col--active' : ''}`}
            onClick={() => onClick(column.key)}
          >
            {column.label}
            {active ? (sort.direction === 'asc' ? ' ▲' : ' ▼') : ''}
          </button>
        );
      })}
    </div>
  );
});

export function FileTree(props: FileTreeProps) {
  const {
    nodes,
    mode,
    selectedIds,
    sort,
    scrollTop,
    visible,
    rootId,
    statuses,
    pulsePaths = null,
    deletedFolders = null,
    dropTargetId = null,
    versionFractionOf,
    onVisiblePathsChange,
  } = props;
  const latest = useRef(props);
  latest.current = props;

  // Tallies are worked out only for the folders a row shows, from their counts alone, kept per
  // node until the statuses change. Under new statuses a folder whose counts stay the same keeps
  // its record, so its row is not drawn again, and a tally whose count stays the same keeps its
  // object, so its chip is not either; file rows keep their descriptors.
  const tallyCache = useRef<{
    statuses: StatusMap | null;
    rootId: string;
    byNode: WeakMap<TreeNode, TallyEntry | null>;
    shown: Map<string, TallyEntry>;
    before: Map<string, TallyEntry>;
  }>({ statuses, rootId, byNode: new WeakMap(), shown: new Map(), before: new Map() });
  if (tallyCache.current.statuses !== statuses || tallyCache.current.rootId !== rootId) {
    const old = tallyCache.current;
    const before = old.rootId === rootId ? old.shown : new Map();
    tallyCache.current = { statuses, rootId, byNode: new WeakMap(), shown: new Map(), before };
  }
  // The folders' counts under the latest statuses, for the tallies and the status sort alike.
  // Sorted by status, every folder is counted, and the counts of the last statuses are moved by
  // the changed paths, found in one walk over both maps. Otherwise only the drawn folders are
  // counted, which costs less than that walk, so they are counted afresh.
  const folderCounts = useRef<FolderCounts | null>(null);
  if (!statuses) folderCounts.current = null;
  const countsUnder = (map: StatusMap): FolderCounts => {
    const last = folderCounts.current;
    if (last?.statuses === map && last.top === nodes && last.paths === paths) return last;
    const counts = byStatus && last?.top === nodes && last.paths === paths ? last.next(map) : new FolderCounts(nodes, map, paths);
    folderCounts.current = counts;
    return counts;
  };
  const talliesOf = (folder: TreeNode): TallyEntry | null => {
    const cache = tallyCache.current;
    if (!statuses) return null;
    if (cache.byNode.has(folder)) return cache.byNode.get(folder)!;
    const earlier = cache.before.get(folder.id);
    const entry = tallyEntry(folder, countsUnder(statuses).of(folder), statuses, earlier?.source.folder === folder ? earlier : null, paths);
    if (entry) cache.shown.set(folder.id, entry);
    cache.byNode.set(folder, entry);
    return entry;
  };
  const statusInputs: RowStatusInputs = { rootId, statuses, deletedFolders, talliesOf, folderDelete: folderDeleteDescriptor };
  const statusOf = (node: TreeNode): RowStatus => rowStatus(node, statusInputs);

  // The rows in display order, sorted and flattened only as far as they are read: levels stay
  // sorted while their lists, the sort and (sorting by status) the statuses stay the same.
  const rowIndex = useRef<RowIndex | null>(null);
  rowIndex.current ??= new RowIndex();
  const pathsRef = useRef<NodePaths | null>(null);
  if (pathsRef.current?.rootId !== rootId) pathsRef.current = new NodePaths(rootId);
  const paths = pathsRef.current;
  const byStatus = sort.column === 'status';
  const rows = useMemo(
    () => {
      let valueOf = (node: TreeNode) => sortValue(node, sort.column);
      if (byStatus) {
        // Collapsed folders sort by their counts; their tallies are made only for rows drawn.
        // The counts of the last order move with the changed statuses while the tree is the same.
        const counts = statuses ? countsUnder(statuses) : null;
        const inputs: RowStatusInputs = { ...statusInputs, talliesOf: () => null };
        const keyOf = (node: TreeNode) => rowSortKey(node, inputs, (folder) => counts!.of(folder));
        valueOf = (node) => sortValue(node, 'status', keyOf);
      }
      return rowIndex.current!.rows(nodes, { direction: sort.direction, valueOf }, [
        sort.column,
        sort.direction,
        byStatus ? statuses : null,
        byStatus ? deletedFolders : null,
        rootId,
      ]);
    },
    // Statuses only matter to the order when sorting by status.
    [nodes, sort.column, sort.direction, byStatus ? statuses : null, byStatus ? deletedFolders : null, rootId],
  );

  const [viewport, setViewport] = useState({ top: scrollTop, height: INITIAL_VIEWPORT });

  const select = useCallback((selected: Set<string>, anchor: string | null) => latest.current.onSelect(selected, anchor), []);
  const nav = useListNavigation<HTMLDivElement>({
    itemIds: rows,
    selectedIds,
    onToggleSelect: (id) => select(toggleInSet(latest.current.selectedIds, id), id),
    onSelectSingle: (id) => select(new Set([id]), id),
    enabled: visible,
    scrollFallback: (index) => {
      const el = nav.containerRef.current;
      if (!el) return;
      const next = scrollTopFor(index, el.scrollTop, el.clientHeight || INITIAL_VIEWPORT);
      if (next !== null) el.scrollTop = next;
    },
  });
  const { containerRef, focusedId, setFocusById } = nav;

  // Height follows the container; the saved scroll position comes back when the tree shows.
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const measure = () => setViewport((v) => (el.clientHeight > 0 && el.clientHeight !== v.height ? { ...v, height: el.clientHeight } : v));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [containerRef]);
  useLayoutEffect(() => {
    if (!visible) return;
    const el = containerRef.current;
    if (el && el.scrollTop !== latest.current.scrollTop) el.scrollTop = latest.current.scrollTop;
    setViewport((v) => (v.top === latest.current.scrollTop ? v : { ...v, top: latest.current.scrollTop }));
  }, [visible, containerRef]);

  const win = treeWindow(viewport.top, viewport.height, rows.length);
  const rendered = rows.slice(win.start, win.end);
  // The row elements, in the order of their slots: each is placed at its row by a transform.
  const slotsRef = useRef<RowSlots | null>(null);
  slotsRef.current ??= new RowSlots();
  const slots = slotsRef.current.assign(rendered.map((row) => row.node.id));
  const drawn = rendered.map((row, offset) => ({ row, index: win.start + offset, slot: slots[offset]! }));
  drawn.sort((a, b) => a.slot - b.slot);
  const listId = useId();
  const itemId = (slot: number) => `${listId}-${slot}`;

  // Visible files, reported when the list really changes.
  const visibleKey = useMemo(
    () =>
      rendered
        .filter((row) => row.node.type === 'file')
        .map((row) => nodePath(row.node.id, rootId))
        .join('\n'),
    [rows, win.start, win.end, rootId],
  );
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (!onVisiblePathsChange || reported.current === visibleKey) return;
    reported.current = visibleKey;
    onVisiblePathsChange(visibleKey === '' ? [] : visibleKey.split('\n'));
  }, [visibleKey, onVisiblePathsChange]);

  // Drag selection: press on a row, move over others, release anywhere.
  const drag = useRef<{ pressed: boolean; moved: boolean; first: string | null; swallowClick: boolean }>({
    pressed: false,
    moved: false,
    first: null,
    swallowClick: false,
  });
  useEffect(() => {
    const up = () => {
      if (drag.current.pressed) drag.current = { ...drag.current, pressed: false, swallowClick: drag.current.moved };
    };
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, []);

  const rangeBetween = (a: string, b: string): Set<string> | null => {
    const i = rows.indexOf(a);
    const j = rows.indexOf(b);
    if (i === -1 || j === -1) return null;
    return new Set(rows.ids(Math.min(i, j), Math.max(i, j) + 1));
  };
  const rangeRef = useRef(rangeBetween);
  rangeRef.current = rangeBetween;

  const handlersRef = useRef<RowHandlers | null>(null);
  if (!handlersRef.current) {
    handlersRef.current = {
      mouseDown: (event, id) => {
        if (event.button !== 0 || event.shiftKey || event.metaKey || event.ctrlKey || onButton(event)) return;
        drag.current = { pressed: true, moved: false, first: id, swallowClick: false };
        setFocusRef.current(id);
        select(new Set([id]), id);
      },
      mouseEnter: (id) => {
        const d = drag.current;
        if (!d.pressed || d.first === null || id === d.first && !d.moved) return;
        const range = rangeRef.current(d.first, id);
        if (!range) return;
        d.moved = true;
        select(range, d.first);
      },
      click: (event, id) => {
        if (onButton(event)) return;
        if (drag.current.swallowClick) {
          drag.current.swallowClick = false;
          return;
        }
        setFocusRef.current(id);
        const { selectedIds: current, anchorId: anchor } = latest.current;
        if (event.shiftKey && anchor !== null) {
          const range = rangeRef.current(anchor, id);
          if (range) select(range, anchor);
          else select(new Set([id]), id);
        } else if (event.metaKey || event.ctrlKey) {
          select(toggleInSet(current, id), id);
        } else {
          select(new Set([id]), id);
        }
      },
      doubleClick: (event, node) => {
        if (onButton(event)) return;
        if (node.type === 'folder') {
          if (hasChildren(node)) latest.current.setNodes((list) => toggleFolder(list, node.id));
        } else {
          latest.current.onOpenFile?.(node);
        }
      },
      contextMenu: (event, node) => {
        event.preventDefault();
        event.stopPropagation();
        if (!latest.current.selectedIds.has(node.id)) {
          select(new Set([node.id]), node.id);
          setFocusRef.current(node.id);
        }
        latest.current.onContextMenuRow?.(event, node);
      },
      toggle: (id) => latest.current.setNodes((list) => toggleFolder(list, id)),
      statusClick: (descriptor, path) => latest.current.onStatusClick?.(descriptor, path),
      tallyClick: (tally, node) => latest.current.onFolderTallyClick?.(tally, node),
      register: (id, element) => registerRef.current(id, element),
    };
  }
  const setFocusRef = useRef(setFocusById);
  setFocusRef.current = setFocusById;
  const registerRef = useRef(nav.registerItemRef);
  registerRef.current = nav.registerItemRef;

  const selectAll = () => select(new Set(rows.ids(0, rows.length)), rows.idAt(0) ?? null);

  // The row elements stand in their slots' order, not the shown one, so Tab among the rows'
  // buttons is moved here in the shown order. Past the first or last shown button, the focus goes
  // to the list's first or last button in the page, and the browser's own move leaves the list.
  const tabAmongRows = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = event.currentTarget.querySelector('.file-tree');
    if (!list || !(event.target instanceof HTMLElement) || !list.contains(event.target)) return;
    const focusable = (root: ParentNode) => [...root.querySelectorAll<HTMLElement>(ROW_FOCUSABLE)];
    const shown = slots.flatMap((slot) => {
      const item = document.getElementById(itemId(slot));
      return item ? focusable(item) : [];
    });
    const at = shown.indexOf(event.target);
    if (at < 0) return;
    const next = shown[at + (event.shiftKey ? -1 : 1)];
    if (next) {
      event.preventDefault();
      next.focus();
      return;
    }
    const inPage = focusable(list);
    inPage[event.shiftKey ? 0 : inPage.length - 1]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!visible) return;
    if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      tabAmongRows(event);
      return;
    }
    if ((event.metaKey || event.ctrlKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'a') {
      event.preventDefault();
      selectAll();
      return;
    }
    if (event.key === 'Enter' && focusedId !== null) {
      event.preventDefault();
      const node = rows.at(rows.indexOf(focusedId))?.node;
      if (!node) return;
      if (node.type === 'folder') {
        if (hasChildren(node)) props.setNodes((list) => toggleFolder(list, node.id));
      } else {
        select(new Set([node.id]), node.id);
        props.onOpenFile?.(node);
      }
      return;
    }
    nav.handleKeyDown(event);
  };

  const headerClick = useCallback((column: SortColumn) => {
    const { sort: shown, onSort } = latest.current;
    onSort(shown.column === column ? { column, direction: shown.direction === 'asc' ? 'desc' : 'asc' } : { column, direction: 'asc' });
  }, []);

  const handlers = handlersRef.current;
  return (
    <div
      ref={containerRef}
      className="file-tree-container"
      hidden={!visible}
      tabIndex={visible ? 0 : -1}
      onKeyDown={onKeyDown}
      onMouseDown={(event) => {
        // A header button would take the focus for itself; the keys belong to the tree.
        if (event.target instanceof Element && event.target.closest('.file-tree-header')) event.preventDefault();
        containerRef.current?.focus({ preventScroll: true });
      }}
      onScroll={(event) => {
        const top = event.currentTarget.scrollTop;
        setViewport((v) => (v.top === top ? v : { ...v, top }));
        latest.current.onScroll(top);
      }}
      onContextMenu={(event) => {
        if (event.target instanceof Element && (event.target.closest('.tree-node') || event.target.closest('.file-tree-header'))) return;
        event.preventDefault();
        select(new Set(), null);
        props.onContextMenuEmpty?.(event, { selectAll });
      }}
    >
      <TreeHeader sort={sort} onClick={headerClick} />
      {/* A row element stays with its node while the node is drawn, so a new order or a scroll
          moves it rather than giving it new content; the element's order is its slot's, and the
          list hands assistive tools the rows in their shown order. */}
      <ul
        className="file-tree"
        role="tree"
        aria-multiselectable="true"
        aria-owns={slots.map(itemId).join(' ')}
        style={{ height: rows.length * ROW_HEIGHT }}
      >
        {drawn.map(({ row, index, slot }) => {
          const path = nodePath(row.node.id, rootId);
          const selected = selectedIds.has(row.node.id);
          const focused = focusedId === row.node.id;
          // Every other row's stripe is its item's, which has no transition: a row moved by an
          // odd number of places changes stripe at once. A row with its own background drops it.
          const striped = index % 2 === 1 && !selected && !focused;
          return (
            <TreeItem
              key={slot}
              itemId={itemId(slot)}
              index={index}
              striped={striped}
              node={row.node}
              depth={row.depth}
              path={path}
              mode={mode}
              selected={selected}
              focused={focused}
              status={statusOf(row.node)}
              pulse={!!pulsePaths && path !== '' && pulsePaths.has(path)}
              dropTarget={dropTargetId !== null && dropTargetId === row.node.id}
              count={countText(row.node, path, versionFractionOf)}
              handlers={handlers}
            />
          );
        })}
      </ul>
    </div>
  );
}


// A folder's drawn tallies and what their lists of paths are worked out from when a chip is
// clicked: the folder's node and the statuses its tallies were last found under. A refresh that
// keeps a tally moves its source on to the new statuses, under which its count is the same.
interface TallyEntry {
  tallies: Tally[];
  source: { folder: TreeNode; statuses: StatusMap };
}

function tallyEntry(folder: TreeNode, counts: ArrayLike<number>, statuses: StatusMap, earlier: TallyEntry | null, paths: NodePaths): TallyEntry | null {
  const source = earlier?.source ?? { folder, statuses };
  const pathsOf = (key: Tally['key']) =>
    folderTallies(source.folder, source.statuses, paths.rootId, paths).find((tally) => tally.key === key)?.paths ?? [];
  const tallies = countedTallies(counts, pathsOf, earlier?.tallies);
  if (tallies.length === 0) return null;
  source.statuses = statuses;
  if (earlier && tallies.length === earlier.tallies.length && tallies.every((tally, i) => tally === earlier.tallies[i])) return earlier;
  return { tallies, source };
}

function countText(node: TreeNode, path: string, fractionOf: FileTreeProps['versionFractionOf']): string | null {
  if (node.type !== 'file' || !fractionOf) return null;
  const count = fractionOf(path);
  return count ? `(${count.your}/${count.server})` : null;
}

export { ROW_HEIGHT };
