// Weeks, cells, zones and meetings of the availability planner. No React here.
//
// A week is 7 days × 24 hours; day 0 is Sunday. A cell's slot key is "day-hour" ("1-9" is Monday
// 09:00). Free hours and meetings are stored in the device's own zone; the panel may show them in
// another zone by shifting every cell by a whole number of hours, wrapping within the week.

export const DAY_HEADERS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
export const CELLS_PER_WEEK = 168;
const DAY_MS = 86_400_000;

export const TIMEZONE_CHOICES = [
  'Pacific/Honolulu',
  'America/Anchorage',
  'America/Los_Angeles',
  'America/Denver',
  'America/Chicago',
  'America/New_York',
  'America/Sao_Paulo',
  'UTC',
  'Europe/London',
  'Europe/Paris',
  'Europe/Athens',
  'Europe/Moscow',
  'Asia/Dubai',
  'Asia/Kolkata',
  'Asia/Bangkok',
  'Asia/Shanghai',
  'Asia/Tokyo',
  'Australia/Sydney',
  'Pacific/Auckland',
] as const;
export const timezoneChoices: readonly string[] = TIMEZONE_CHOICES;

export function timezoneLabel(zone: string): string {
  return zone.replaceAll('_', ' ');
}

export interface Cell {
  day: number;
  hour: number;
}

// End exclusive: the end is a boundary between hours (endHour 0..24).
export interface HourRange {
  startDay: number;
  startHour: number;
  endDay: number;
  endHour: number;
}

export interface Meeting extends HourRange {
  id: string | number;
  weekNumber: number;
  subject: string;
}

export interface DaySegment {
  dayIndex: number;
  startHour: number;
  endHour: number;
}

// ---- dates -------------------------------------------------------------------------------------

// A calendar date without a zone; month 0..11.
export interface LocalDate {
  year: number;
  month: number;
  day: number;
}

function dayNumber(date: LocalDate): number {
  return Math.round(Date.UTC(date.year, date.month, date.day) / DAY_MS);
}

function dateOfDayNumber(n: number): LocalDate {
  const d = new Date(n * DAY_MS);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth(), day: d.getUTCDate() };
}

const partsFormats = new Map<string, Intl.DateTimeFormat>();

function partsFormat(zone: string): Intl.DateTimeFormat {
  let format = partsFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    partsFormats.set(zone, format);
  }
  return format;
}

// The wall clock of an instant in a zone (the page's own zone when none is given); null when the
// zone cannot be evaluated.
function wallClock(instant: number, zone?: string): { date: LocalDate; hour: number; minute: number; second: number } | null {
  if (!zone) {
    const d = new Date(instant);
    return {
      date: { year: d.getFullYear(), month: d.getMonth(), day: d.getDate() },
      hour: d.getHours(),
      minute: d.getMinutes(),
      second: d.getSeconds(),
    };
  }
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = partsFormat(zone).formatToParts(new Date(instant));
  } catch {
    return null;
  }
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? NaN);
  const out = {
    date: { year: get('year'), month: get('month') - 1, day: get('day') },
    hour: get('hour') % 24,
    minute: get('minute'),
    second: get('second'),
  };
  return Number.isFinite(out.date.year) ? out : null;
}

export function localDateOf(instant: number, zone?: string): LocalDate | null {
  return wallClock(instant, zone)?.date ?? null;
}

// Week 1 starts on Sunday 14 June 2026, the Sunday on or before 18 June 2026.
const ANCHOR: LocalDate = { year: 2026, month: 5, day: 18 };
const WEEK_ONE_START = dayNumber(ANCHOR) - new Date(Date.UTC(2026, 5, 18)).getUTCDay();

// Counts calendar days, not elapsed milliseconds: where the clocks stand ahead of their mid-June
// offset (a southern summer), the elapsed time to a Sunday midnight is an hour short of whole days.
export function weekNumberOfDate(date: LocalDate): number {
  const days = dayNumber(date) - WEEK_ONE_START;
  return Math.floor(days / 7) + 1;
}

export function weekNumberAt(instant: number, zone?: string): number {
  const date = localDateOf(instant, zone) ?? localDateOf(instant)!;
  return weekNumberOfDate(date);
}

export function weekStart(week: number): LocalDate {
  return dateOfDayNumber(WEEK_ONE_START + (week - 1) * 7);
}

// The date of a day of a week; days past Saturday run into the next week.
export function dateInWeek(week: number, day: number): LocalDate {
  return dateOfDayNumber(WEEK_ONE_START + (week - 1) * 7 + day);
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

function formatDate(date: LocalDate, options: { month: 'short' | 'long'; day: 'numeric' }, locale?: string): string {
  const key = `${locale ?? ''}|${options.month}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' });
    dateFormats.set(key, format);
  }
  return format.format(new Date(Date.UTC(date.year, date.month, date.day)));
}

export function weekLabel(week: number): string {
  return `Week ${week}`;
}

export function weekRangeLabel(week: number, locale?: string): string {
  const opts = { month: 'long', day: 'numeric' } as const;
  return `${formatDate(weekStart(week), opts, locale)} — ${formatDate(dateInWeek(week, 6), opts, locale)}`;
}

// ---- zones ---------------------------------------------------------------------------------------

// Minutes a zone's wall clock stands ahead of UTC at an instant; null when the zone is unknown.
export function zoneOffsetMinutes(zone: string, instant: number): number | null {
  const clock = wallClock(instant, zone);
  if (!clock) return null;
  const asUtc = Date.UTC(clock.date.year, clock.date.month, clock.date.day, clock.hour, clock.minute, clock.second);
  const whole = instant - (((instant % 1000) + 1000) % 1000);
  return Math.round((asUtc - whole) / 60_000);
}

// Whole hours from the device zone to the display zone at the start of the week, halves rounded
// up (+5.5 → 6, −5.5 → −5); 0 when a zone is missing, unknown or the same.
export function displayShift(displayZone: string | null | undefined, deviceZone: string | null | undefined, week: number): number {
  if (!displayZone || !deviceZone || displayZone === deviceZone) return 0;
  const start = weekStart(week);
  const instant = Date.UTC(start.year, start.month, start.day);
  const display = zoneOffsetMinutes(displayZone, instant);
  const device = zoneOffsetMinutes(deviceZone, instant);
  if (display === null || device === null) return 0;
  return Math.floor((display - device) / 60 + 0.5);
}

// The offset named by a zone's long GMT name ("GMT+05:30", "GMT"), or null.
function longOffsetMinutes(zone: string, instant: number): number | null {
  let name: string | undefined;
  try {
    name = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' })
      .formatToParts(new Date(instant))
      .find((p) => p.type === 'timeZoneName')?.value;
  } catch {
    return null;
  }
  if (!name) return null;
  if (name === 'GMT') return 0;
  const match = /^GMT([+-])(\d{2}):(\d{2})$/.exec(name);
  if (!match) return null;
  const minutes = Number(match[2]) * 60 + Number(match[3]);
  return match[1] === '-' ? -minutes : minutes;
}

// One of the choices: the value itself, else the choice nearest to its current offset (the earlier
// one on a tie); "UTC" for nothing or a zone that cannot be evaluated.
export function normalizeTimezone(value: string | null | undefined, now: number = Date.now()): string {
  if (!value) return 'UTC';
  if (timezoneChoices.includes(value)) return value;
  const target = longOffsetMinutes(value, now);
  if (target === null) return 'UTC';
  let best = 'UTC';
  let bestDistance = Infinity;
  for (const choice of timezoneChoices) {
    const offset = longOffsetMinutes(choice, now);
    if (offset === null) continue;
    const distance = Math.abs(offset - target);
    if (distance < bestDistance) {
      best = choice;
      bestDistance = distance;
    }
  }
  return best;
}

// The zone the system reports, or the fallback when it cannot be read.
export function systemTimezone(fallback: string): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone || fallback;
  } catch {
    return fallback;
  }
}

// ---- cells and ranges ----------------------------------------------------------------------------

export function slotKey(day: number, hour: number): string {
  return `${day}-${hour}`;
}

export function parseSlotKey(key: string): Cell | null {
  const match = /^(\d)-(\d{1,2})$/.exec(key);
  if (!match) return null;
  const day = Number(match[1]);
  const hour = Number(match[2]);
  return day <= 6 && hour <= 23 ? { day, hour } : null;
}

export function cellIndex(day: number, hour: number): number {
  return day * 24 + hour;
}

export function shiftCell(day: number, hour: number, k: number): Cell {
  const index = (((day * 24 + hour + k) % CELLS_PER_WEEK) + CELLS_PER_WEEK) % CELLS_PER_WEEK;
  return { day: Math.floor(index / 24), hour: index % 24 };
}

export function shiftRange(range: HourRange, k: number): HourRange {
  if (k === 0) return range;
  const start = shiftCell(range.startDay, range.startHour, k);
  const last = shiftCell(range.endDay, range.endHour - 1, k);
  return { startDay: start.day, startHour: start.hour, endDay: last.day, endHour: last.hour + 1 };
}

// One segment per day from the start cell to the last cell; none when the start lies after it.
export function splitRange(range: HourRange): DaySegment[] {
  const first = cellIndex(range.startDay, range.startHour);
  const last = cellIndex(range.endDay, range.endHour) - 1;
  if (first > last) return [];
  const lastDay = Math.floor(last / 24);
  const segments: DaySegment[] = [];
  for (let day = range.startDay; day <= lastDay; day++) {
    segments.push({
      dayIndex: day,
      startHour: day === range.startDay ? range.startHour : 0,
      endHour: day === lastDay ? (last % 24) + 1 : 24,
    });
  }
  return segments;
}

export function covers(range: HourRange, day: number, hour: number): boolean {
  const index = cellIndex(day, hour);
  return index >= cellIndex(range.startDay, range.startHour) && index <= cellIndex(range.endDay, range.endHour) - 1;
}

export function heatLevel(free: number, team: number): number {
  if (free <= 0) return 0;
  if (team <= 1) return 4;
  const ratio = free / team;
  if (ratio <= 0.25) return 1;
  if (ratio <= 0.5) return 2;
  if (ratio <= 0.75) return 3;
  return 4;
}

// Display slot keys of the rectangle spanned by two display cells, converted to storage keys.
export function rectangleStorageKeys(a: Cell, b: Cell, shift: number): string[] {
  const keys: string[] = [];
  for (let day = Math.min(a.day, b.day); day <= Math.max(a.day, b.day); day++) {
    for (let hour = Math.min(a.hour, b.hour); hour <= Math.max(a.hour, b.hour); hour++) {
      const cell = shiftCell(day, hour, -shift);
      keys.push(slotKey(cell.day, cell.hour));
    }
  }
  return keys;
}

// Adds or removes keys on a copy of a set.
export function paintSlots(slots: ReadonlySet<string>, keys: readonly string[], add: boolean): Set<string> {
  const next = new Set(slots);
  for (const key of keys) {
    if (add) next.add(key);
    else next.delete(key);
  }
  return next;
}

// One user's free display cells (storage keys shifted by +shift), one byte per cell.
export function freeMask(slots: readonly string[], shift: number): Uint8Array {
  const mask = new Uint8Array(CELLS_PER_WEEK);
  for (const key of slots) {
    const cell = parseSlotKey(key);
    if (!cell) continue;
    const shifted = shiftCell(cell.day, cell.hour, shift);
    mask[cellIndex(shifted.day, shifted.hour)] = 1;
  }
  return mask;
}

export function sumMasks(masks: Iterable<Uint8Array>): Uint16Array {
  const counts = new Uint16Array(CELLS_PER_WEEK);
  for (const mask of masks) {
    for (let i = 0; i < CELLS_PER_WEEK; i++) counts[i] = (counts[i] ?? 0) + (mask[i] ?? 0);
  }
  return counts;
}

// Per display cell index, how many of the team are free (storage keys shifted by +shift).
export function freeCounts(sets: Iterable<readonly string[]>, shift: number): Uint16Array {
  const counts = new Uint16Array(CELLS_PER_WEEK);
  for (const slots of sets) {
    const seen = new Uint8Array(CELLS_PER_WEEK);
    for (const key of slots) {
      const cell = parseSlotKey(key);
      if (!cell) continue;
      const shifted = shiftCell(cell.day, cell.hour, shift);
      const index = cellIndex(shifted.day, shifted.hour);
      if (seen[index]) continue;
      seen[index] = 1;
      counts[index] = (counts[index] ?? 0) + 1;
    }
  }
  return counts;
}

// ---- labels --------------------------------------------------------------------------------------

export function hourLabel(hour: number): string {
  if (hour === 0) return '12 AM';
  if (hour < 12) return `${hour} AM`;
  if (hour === 12) return '12 PM';
  return `${hour - 12} PM`;
}

export function clockLabel(hour: number): string {
  return `${hour % 12 === 0 ? 12 : hour % 12}:00 ${hour < 12 ? 'AM' : 'PM'}`;
}

// "Mon Jun 15, 9 AM": the day header, the cell's date in the given week and the hour. A day past
// Saturday is the next week's Sunday.
export function cellLabel(week: number, day: number, hour: number, locale?: string): string {
  const date = formatDate(dateInWeek(week, day), { month: 'short', day: 'numeric' }, locale);
  return `${DAY_HEADERS[day % 7]} ${date}, ${hourLabel(hour)}`;
}

// The label of an end boundary: hour 24 is midnight at the start of the next day.
export function boundaryLabel(week: number, day: number, hour: number, locale?: string): string {
  return hour >= 24 ? cellLabel(week, day + 1, 0, locale) : cellLabel(week, day, hour, locale);
}

export function meetingTimeLabel(meeting: HourRange & { weekNumber: number }, locale?: string): string {
  const start = cellLabel(meeting.weekNumber, meeting.startDay, meeting.startHour, locale);
  const oneHour = meeting.startDay === meeting.endDay && meeting.endHour === meeting.startHour + 1;
  if (oneHour) return start;
  const lastHour = meeting.endHour === 0 ? 0 : meeting.endHour - 1;
  return `${start} – ${cellLabel(meeting.weekNumber, meeting.endDay, lastHour, locale)}`;
}

export function sortMeetings<T extends HourRange>(meetings: readonly T[]): T[] {
  return [...meetings].sort(
    (a, b) => a.startDay - b.startDay || a.startHour - b.startHour || a.endDay - b.endDay || a.endHour - b.endHour,
  );
}

// ---- meetings on the grid ------------------------------------------------------------------------

export interface MeetingBand extends DaySegment {
  meetingId: string | number;
  subject: string;
  order: number; // stacking order
  later: boolean;
}

// The week's meetings in display coordinates as day bands: stacked by start, a band "later" where
// it overlaps a band of a meeting that starts earlier in the week.
export function meetingBands(meetings: readonly Meeting[], shift: number): MeetingBand[] {
  const shown = meetings
    .map((m) => ({ meeting: m, range: shiftRange(m, shift) }))
    .sort((a, b) => cellIndex(a.range.startDay, a.range.startHour) - cellIndex(b.range.startDay, b.range.startHour));
  const bands: MeetingBand[] = [];
  shown.forEach(({ meeting, range }, position) => {
    const startIndex = cellIndex(range.startDay, range.startHour);
    for (const segment of splitRange(range)) {
      const later = bands.some(
        (other) =>
          other.meetingId !== meeting.id &&
          other.dayIndex === segment.dayIndex &&
          other.startHour < segment.endHour &&
          segment.startHour < other.endHour &&
          startOf(other, shown) < startIndex,
      );
      bands.push({ ...segment, meetingId: meeting.id, subject: meeting.subject, order: 10 + position, later });
    }
  });
  return bands;
}

function startOf(band: MeetingBand, shown: { meeting: Meeting; range: HourRange }[]): number {
  const entry = shown.find((s) => s.meeting.id === band.meetingId);
  return entry ? cellIndex(entry.range.startDay, entry.range.startHour) : Infinity;
}

// The continuous span between two cells, by index.
export function spanBetween(a: Cell, b: Cell): HourRange {
  const [first, second] = cellIndex(a.day, a.hour) <= cellIndex(b.day, b.hour) ? [a, b] : [b, a];
  return { startDay: first.day, startHour: first.hour, endDay: second.day, endHour: second.hour + 1 };
}

export interface Proposal extends HourRange {
  subject: string;
}

// A proposal from two storage cells: ordered by index, end after the later cell, shown in display
// coordinates.
export function proposalFrom(a: Cell, b: Cell, shift: number, subject = ''): Proposal {
  return { ...shiftRange(spanBetween(a, b), shift), subject };
}

export function meetingToSend(proposal: Proposal, shift: number, week: number) {
  const stored = shiftRange(proposal, -shift);
  return {
    weekNumber: week,
    startDay: stored.startDay,
    startHour: stored.startHour,
    endDay: stored.endDay,
    endHour: stored.endHour,
    subject: proposal.subject.trim() || 'Untitled meeting',
  };
}

// Users compare without regard to letter case.
export function sameUser(a: string | null | undefined, b: string | null | undefined): boolean {
  return !!a && !!b && a.toLowerCase() === b.toLowerCase();
}

export function readMeetings(list: unknown): Meeting[] {
  if (!Array.isArray(list)) return [];
  const out: Meeting[] = [];
  for (const item of list) {
    if (typeof item !== 'object' || item === null) continue;
    const m = item as Record<string, unknown>;
    const nums = ['weekNumber', 'startDay', 'startHour', 'endDay', 'endHour'] as const;
    if (!nums.every((k) => typeof m[k] === 'number')) continue;
    if (typeof m.id !== 'string' && typeof m.id !== 'number') continue;
    out.push({
      id: m.id,
      weekNumber: m.weekNumber as number,
      startDay: m.startDay as number,
      startHour: m.startHour as number,
      endDay: m.endDay as number,
      endHour: m.endHour as number,
      subject: typeof m.subject === 'string' ? m.subject : '',
    });
  }
  return out;
}

// ---- layout ----------------------------------------------------------------------------------------

export type LayoutClass = 'wide' | 'medium' | 'stacked';

// Null for a zero size (keep the last class).
export function layoutClassFor(width: number, height: number): LayoutClass | null {
  if (width <= 0 || height <= 0) return null;
  if (width / height >= 1.22) return 'wide';
  if (height / width >= 3) return 'stacked';
  return 'medium';
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where the proposal card sits inside the heat-map section, below the selection's end cell.
export function cardPosition(cell: Box, section: Box, cardHeight: number): { top: number; left: number } {
  const top = Math.min(cell.top + cell.height - section.top + 6, Math.max(6, section.height - cardHeight - 8));
  const left = Math.min(cell.left - section.left, Math.max(0, section.width - 280 - 8));
  return { top, left };
}
