// The Availability panel: one's own free hours, the team's heat map and the week's meetings.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useConnection } from '../shell/connection';
import { useServerData } from '../shell/serverData';
import {
  DAY_HEADERS,
  boundaryLabel,
  cardPosition,
  cellLabel,
  clockLabel,
  covers,
  displayShift,
  freeMask,
  heatLevel,
  hourLabel,
  layoutClassFor,
  meetingBands,
  meetingTimeLabel,
  meetingToSend,
  normalizeTimezone,
  paintSlots,
  parseSlotKey,
  proposalFrom,
  readMeetings,
  rectangleStorageKeys,
  shiftCell,
  slotKey,
  sortMeetings,
  spanBetween,
  splitRange,
  sumMasks,
  systemTimezone,
  weekNumberAt,
  weekLabel,
  weekRangeLabel,
  type Cell,
  type DaySegment,
  type LayoutClass,
  type Meeting,
  type Proposal,
} from './availability';
import { displayNameOf } from './presence';
import { TimezoneSelect } from './TimezoneSelect';

const HOURS = Array.from({ length: 24 }, (_, h) => h);
const DAYS = [0, 1, 2, 3, 4, 5, 6];
const LABELLED_HOURS = new Set([0, 3, 6, 9, 12, 15, 18, 21]);

interface Band extends DaySegment {
  key: string;
  className: string;
  order: number;
  title?: string;
}

interface GridHandlers {
  down: (cell: Cell) => void;
  enter: (cell: Cell) => void;
  leave: () => void;
}

const GridCell = memo(function GridCell({
  day,
  hour,
  className,
  handlers,
}: {
  day: number;
  hour: number;
  className: string;
  handlers: { current: GridHandlers };
}) {
  return (
    <div
      className={className}
      data-slot={slotKey(day, hour)}
      onMouseDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        handlers.current.down({ day, hour });
      }}
      onMouseEnter={() => handlers.current.enter({ day, hour })}
      onMouseLeave={() => handlers.current.leave()}
    />
  );
});

function Grid({
  classOf,
  bands,
  handlers,
  label,
}: {
  classOf: (day: number, hour: number) => string;
  bands: Band[];
  handlers: { current: GridHandlers };
  label: string;
}) {
  return (
    <div className="availability-grid" aria-label={label}>
      <div className="availability-hours">
        {HOURS.map((h) => (
          <div key={h} className="availability-hour-label">
            {LABELLED_HOURS.has(h) ? hourLabel(h) : ''}
          </div>
        ))}
      </div>
      {DAYS.map((day) => (
        <div key={day} className="availability-day">
          <div className="availability-day-label">{DAY_HEADERS[day]}</div>
          <div className="availability-day-column">
            {HOURS.map((hour) => (
              <GridCell key={hour} day={day} hour={hour} className={classOf(day, hour)} handlers={handlers} />
            ))}
            {bands
              .filter((b) => b.dayIndex === day)
              .map((b) => (
                <div
                  key={b.key}
                  className={b.className}
                  title={b.title}
                  style={{
                    top: `${(b.startHour / 24) * 100}%`,
                    height: `${((b.endHour - b.startHour) / 24) * 100}%`,
                    zIndex: b.order,
                  }}
                />
              ))}
          </div>
        </div>
      ))}
    </div>
  );
}

function useHandlers(handlers: GridHandlers): { current: GridHandlers } {
  const ref = useRef(handlers);
  ref.current = handlers;
  return ref;
}

export function AvailabilityPanel() {
  const { account } = useConnection();
  const { users, availability, meetings, availabilityLoaded, setMyAvailability, saveMeeting, removeMeeting } =
    useServerData();

  const [deviceZone] = useState(() => systemTimezone('America/Los_Angeles'));
  const [week, setWeek] = useState(() => weekNumberAt(Date.now()));
  const [chosenZone, setChosenZone] = useState<string | null>(null);
  const displayZone = chosenZone ?? (account?.timezone || normalizeTimezone(deviceZone));
  const shift = useMemo(() => displayShift(displayZone, deviceZone, week), [displayZone, deviceZone, week]);

  // Free-hour sets by lower-cased user name.
  const byUser = useMemo(() => {
    const map = new Map<string, readonly string[]>();
    for (const [name, slots] of Object.entries(availability ?? {})) {
      if (Array.isArray(slots)) map.set(name.toLowerCase(), slots);
    }
    return map;
  }, [availability]);

  const me = account?.username ?? null;
  const mySlots = useMemo(() => (me ? (byUser.get(me.toLowerCase()) ?? []) : []), [byUser, me]);
  const myDisplay = useMemo(() => {
    const set = new Set<string>();
    for (const key of mySlots) {
      const cell = parseSlotKey(key);
      if (!cell) continue;
      const shown = shiftCell(cell.day, cell.hour, shift);
      set.add(slotKey(shown.day, shown.hour));
    }
    return set;
  }, [mySlots, shift]);

  const team = useMemo(() => users.filter((u) => !u.removed), [users]);
  const teamSets = useMemo(() => team.map((u) => byUser.get(u.username.toLowerCase()) ?? []), [team, byUser]);
  // Each user's cells are worked out once per list and shift: a drag changes one user's list.
  const masks = useRef<{ shift: number; byList: WeakMap<readonly string[], Uint8Array> }>({ shift, byList: new WeakMap() });
  const counts = useMemo(() => {
    if (masks.current.shift !== shift) masks.current = { shift, byList: new WeakMap() };
    const byList = masks.current.byList;
    return sumMasks(
      teamSets.map((slots) => {
        let mask = byList.get(slots);
        if (!mask) {
          mask = freeMask(slots, shift);
          byList.set(slots, mask);
        }
        return mask;
      }),
    );
  }, [teamSets, shift]);

  const weekMeetings = useMemo(() => readMeetings(meetings).filter((m) => m.weekNumber === week), [meetings, week]);

  // ---- hover ----
  const [hovered, setHovered] = useState<Cell | null>(null);
  const dragging = useRef(false);

  // ---- personal painting ----
  const paint = useRef<{ anchor: Cell; add: boolean; working: Set<string> } | null>(null);
  const applyPaint = useCallback(
    (current: Cell) => {
      const p = paint.current;
      if (!p) return;
      p.working = paintSlots(p.working, rectangleStorageKeys(p.anchor, current, shift), p.add);
      setMyAvailability([...p.working].sort());
    },
    [shift, setMyAvailability],
  );

  const personalHandlers = useHandlers({
    down: (cell) => {
      if (!me) return;
      paint.current = {
        anchor: cell,
        add: !myDisplay.has(slotKey(cell.day, cell.hour)),
        working: new Set(mySlots),
      };
      dragging.current = true;
      applyPaint(cell);
    },
    enter: (cell) => {
      setHovered(cell);
      if (paint.current) applyPaint(cell);
    },
    leave: () => {
      if (!dragging.current) setHovered(null);
    },
  });

  // ---- proposals ----
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const [editedId, setEditedId] = useState<string | number | null>(null);
  const [teamDrag, setTeamDrag] = useState<{ start: Cell; current: Cell } | null>(null);
  const teamDragRef = useRef<{ start: Cell; current: Cell } | null>(null);

  const closeProposal = useCallback(() => {
    setProposal(null);
    setEditedId(null);
  }, []);

  const openProposal = useCallback(
    (a: Cell, b: Cell, meeting?: Meeting) => {
      setProposal(proposalFrom(a, b, shift, meeting?.subject ?? ''));
      setEditedId(meeting ? meeting.id : null);
    },
    [shift],
  );

  const openMeeting = useCallback(
    (m: Meeting) => openProposal({ day: m.startDay, hour: m.startHour }, shiftCell(m.endDay, m.endHour - 1, 0), m),
    [openProposal],
  );

  const teamHandlers = useHandlers({
    down: (cell) => {
      closeProposal();
      teamDragRef.current = { start: cell, current: cell };
      setTeamDrag(teamDragRef.current);
      dragging.current = true;
    },
    enter: (cell) => {
      setHovered(cell);
      if (teamDragRef.current) {
        teamDragRef.current = { ...teamDragRef.current, current: cell };
        setTeamDrag(teamDragRef.current);
      }
    },
    leave: () => {
      if (!dragging.current) setHovered(null);
    },
  });

  const finishTeamDrag = useCallback(() => {
    const drag = teamDragRef.current;
    teamDragRef.current = null;
    setTeamDrag(null);
    if (!drag) return;
    const start = shiftCell(drag.start.day, drag.start.hour, -shift);
    const end = shiftCell(drag.current.day, drag.current.hour, -shift);
    if (start.day === end.day && start.hour === end.hour) {
      const hit = weekMeetings.find((m) => covers(m, start.day, start.hour));
      if (hit) {
        openMeeting(hit);
        return;
      }
    }
    openProposal(start, end);
  }, [shift, weekMeetings, openMeeting, openProposal]);

  const finishRef = useRef(finishTeamDrag);
  finishRef.current = finishTeamDrag;
  useEffect(() => {
    const up = () => {
      paint.current = null;
      dragging.current = false;
      finishRef.current();
    };
    document.addEventListener('mouseup', up);
    return () => document.removeEventListener('mouseup', up);
  }, []);

  // Escape or a press outside the card closes the proposal.
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!proposal) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeProposal();
    };
    const onDown = (event: MouseEvent) => {
      if (card.current && event.target instanceof Node && card.current.contains(event.target)) return;
      closeProposal();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown, true);
    };
  }, [proposal, closeProposal]);

  const save = () => {
    if (!proposal) return;
    void saveMeeting(meetingToSend(proposal, shift, week), editedId);
    closeProposal();
  };
  const remove = () => {
    if (editedId !== null) void removeMeeting(editedId);
    closeProposal();
  };

  // ---- drawing ----
  const personalClass = useCallback(
    (day: number, hour: number) =>
      `availability-cell${myDisplay.has(slotKey(day, hour)) ? ' availability-cell--mine' : ' availability-cell--level-0'}`,
    [myDisplay],
  );
  const teamClass = useCallback(
    (day: number, hour: number) => `availability-cell availability-cell--level-${heatLevel(counts[day * 24 + hour] ?? 0, team.length)}`,
    [counts, team.length],
  );

  const teamBands = useMemo(() => {
    const bands: Band[] = meetingBands(weekMeetings, shift).map((b, i) => ({
      ...b,
      key: `m${i}`,
      title: b.subject,
      className: `availability-band ${
        b.meetingId === editedId ? 'availability-band--active' : b.later ? 'availability-band--later' : 'availability-band--meeting'
      }`,
    }));
    const span = teamDrag ? spanBetween(teamDrag.start, teamDrag.current) : editedId === null ? proposal : null;
    if (span) {
      splitRange(span).forEach((s, i) =>
        bands.push({ ...s, key: `s${i}`, order: 30, className: 'availability-band availability-band--selection' }),
      );
    }
    return bands;
  }, [weekMeetings, shift, editedId, teamDrag, proposal]);

  // ---- layout ----
  const container = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<LayoutClass>('wide');
  useEffect(() => {
    const element = container.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const next = layoutClassFor(element.clientWidth, element.clientHeight);
      if (next) setLayout(next);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The card sits below the selection's end cell.
  const section = useRef<HTMLDivElement>(null);
  const [cardAt, setCardAt] = useState<{ top: number; left: number } | null>(null);
  useLayoutEffect(() => {
    if (!proposal || !section.current) {
      setCardAt(null);
      return;
    }
    const place = () => {
      const area = section.current;
      if (!area) return;
      const end = shiftCell(proposal.endDay, proposal.endHour - 1, 0);
      const cell = area.querySelector(`[data-slot="${slotKey(end.day, end.hour)}"]`);
      if (!cell) {
        setCardAt(null);
        return;
      }
      const c = cell.getBoundingClientRect();
      const s = area.getBoundingClientRect();
      const next = cardPosition(
        { left: c.left, top: c.top, width: c.width, height: c.height },
        { left: s.left, top: s.top, width: s.width, height: s.height },
        card.current?.offsetHeight ?? 0,
      );
      setCardAt((old) => (old && old.top === next.top && old.left === next.left ? old : next));
    };
    place();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(place);
    observer.observe(section.current);
    if (card.current) observer.observe(card.current);
    return () => observer.disconnect();
  }, [proposal]);

  // ---- side bar ----
  const hoveredStorage = hovered ? shiftCell(hovered.day, hovered.hour, -shift) : null;
  const availableNames = useMemo(() => {
    if (!hoveredStorage) return [];
    const key = slotKey(hoveredStorage.day, hoveredStorage.hour);
    return team.filter((_, i) => teamSets[i]?.includes(key)).map((u) => displayNameOf(u));
  }, [hoveredStorage?.day, hoveredStorage?.hour, team, teamSets]); // eslint-disable-line react-hooks/exhaustive-deps

  const upcoming = useMemo(() => sortMeetings(weekMeetings), [weekMeetings]);

  return (
    <div ref={container} className={`availability-container availability-container--${layout}`}>
      {availabilityLoaded ? null : <div className="panel-loading-hint">Loading availability…</div>}
      <div className="availability-toolbar">
        <button type="button" aria-label="Previous week" title="Previous week" onClick={() => setWeek((w) => Math.max(1, w - 1))}>
          ‹
        </button>
        <div className="availability-week-label">
          <b>{weekLabel(week)}</b> <span>{weekRangeLabel(week)}</span>
        </div>
        <button type="button" aria-label="Next week" title="Next week" onClick={() => setWeek((w) => w + 1)}>
          ›
        </button>
        <div style={{ flex: 1 }} />
        <div className="availability-legend">
          <span>Less</span>
          {[0, 1, 2, 3, 4].map((level) => (
            <span key={level} className={`availability-legend-swatch availability-legend-swatch--level-${level}`} />
          ))}
          <span>More</span>
        </div>
        <TimezoneSelect className="availability-tz-select" label="Timezone" value={displayZone} onChange={setChosenZone} />
      </div>
      <div className="availability-body">
        <div className="availability-charts">
          <section className="availability-section" aria-label="Your Availability">
            <div className="availability-section-title">Your Availability</div>
            <div className="availability-section-subtitle">Drag or click along boxes to indicate your free hours</div>
            <Grid label="personal" classOf={personalClass} bands={[]} handlers={personalHandlers} />
          </section>
          <section ref={section} className="availability-section" aria-label="Team Availability" style={{ position: 'relative' }}>
            <div className="availability-section-title">Team Availability</div>
            <div className="availability-section-subtitle">Drag or click boxes to suggest a meeting time</div>
            <Grid label="team" classOf={teamClass} bands={teamBands} handlers={teamHandlers} />
            {proposal ? (
              <ProposalCard
                cardRef={card}
                week={week}
                proposal={proposal}
                editing={editedId !== null}
                position={cardAt}
                onChange={setProposal}
                onSave={save}
                onDelete={remove}
              />
            ) : null}
          </section>
        </div>
        <div className="availability-side">
          <div className="availability-side-section">
            <div className="availability-side-heading">
              {hovered ? `Available at ${clockLabel(hovered.hour)}` : 'Available at —'}
            </div>
            {availableNames.length > 0 ? (
              availableNames.map((name, i) => <div key={i}>{name}</div>)
            ) : (
              <div className="availability-side-empty">No one available</div>
            )}
          </div>
          <div className="availability-side-section">
            <div className="availability-side-heading">Upcoming Meetings</div>
            {upcoming.length === 0 ? (
              <div className="availability-side-empty">Nothing's planned :)</div>
            ) : (
              upcoming.map((m) => (
                <button key={String(m.id)} type="button" className="meeting-entry" onClick={() => openMeeting(m)}>
                  <span className="meeting-time">{meetingTimeLabel(m)}</span> <span className="meeting-subject">{m.subject}</span>
                </button>
              ))
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

function ProposalCard({
  cardRef,
  week,
  proposal,
  editing,
  position,
  onChange,
  onSave,
  onDelete,
}: {
  cardRef: { current: HTMLDivElement | null };
  week: number;
  proposal: Proposal;
  editing: boolean;
  position: { top: number; left: number } | null;
  onChange: (next: Proposal) => void;
  onSave: () => void;
  onDelete: () => void;
}) {
  const options = useMemo(
    () =>
      DAYS.flatMap((day) =>
        HOURS.map((hour) => (
          <option key={slotKey(day, hour)} value={slotKey(day, hour)}>
            {cellLabel(week, day, hour)}
          </option>
        )),
      ),
    [week],
  );
  const pick = (value: string): Cell | null => parseSlotKey(value);
  return (
    <div
      ref={cardRef}
      className="proposal-card"
      style={{
        width: 'min(280px, 90%)',
        ...(position ? { top: position.top, left: position.left } : { visibility: 'hidden' as const }),
      }}
    >
      <select
        className="proposal-select"
        aria-label="Start"
        value={slotKey(proposal.startDay, proposal.startHour)}
        onChange={(event) => {
          const cell = pick(event.target.value);
          if (cell) onChange({ ...proposal, startDay: cell.day, startHour: cell.hour });
        }}
      >
        {options}
      </select>
      <select
        className="proposal-select"
        aria-label="End"
        value="current"
        onChange={(event) => {
          const cell = pick(event.target.value);
          if (cell) onChange({ ...proposal, endDay: cell.day, endHour: cell.hour });
        }}
      >
        {options}
        <option value="current">{boundaryLabel(week, proposal.endDay, proposal.endHour)}</option>
      </select>
      <textarea
        className="proposal-subject"
        placeholder="Meeting purpose"
        rows={3}
        value={proposal.subject}
        onChange={(event) => onChange({ ...proposal, subject: event.target.value })}
      />
      <div className="proposal-actions">
        <button type="button" onClick={onSave}>
          Save
        </button>
        <button type="button" onClick={onDelete}>
          {editing ? 'Delete' : 'Discard'}
        </button>
      </div>
    </div>
  );
}
