import { describe, expect, it } from 'vitest';
import {
  boundaryLabel,
  cardPosition,
  cellLabel,
  clockLabel,
  displayShift,
  freeCounts,
  heatLevel,
  hourLabel,
  layoutClassFor,
  meetingBands,
  meetingTimeLabel,
  meetingToSend,
  normalizeTimezone,
  proposalFrom,
  rectangleStorageKeys,
  shiftCell,
  shiftRange,
  splitRange,
  weekNumberAt,
  weekNumberOfDate,
  weekRangeLabel,
  type Meeting,
} from './availability';

describe('week numbers', () => {
  it.each([
    [2026, 5, 14, 1],
    [2026, 5, 18, 1],
    [2026, 5, 20, 1],
    [2026, 5, 21, 2],
    [2026, 5, 13, 0],
    [2026, 5, 7, 0],
    [2026, 5, 6, -1],
    [2025, 11, 31, -23],
  ])('%i-%i-%i is week %i', (year, month, day, week) => {
    expect(weekNumberOfDate({ year, month, day })).toBe(week);
  });

  it('counts calendar days in a southern summer, so a Sydney Sunday starts its own week', () => {
    // Sunday 20 December 2026, 00:30 in Sydney (UTC+11; mid-June it was UTC+10).
    const sunday = Date.parse('2026-12-19T13:30:00Z');
    expect(weekNumberAt(sunday, 'Australia/Sydney')).toBe(28);
    expect(weekNumberAt(sunday - 3_600_000, 'Australia/Sydney')).toBe(27);
    // The same instant is still Saturday in UTC.
    expect(weekNumberAt(sunday, 'UTC')).toBe(27);
  });

  it('labels the range of a week', () => {
    expect(weekRangeLabel(1, 'en-US')).toBe('June 14 — June 20');
    expect(weekRangeLabel(3, 'en-US')).toBe('June 28 — July 4');
  });
});

describe('display shift', () => {
  it.each([
    ['Europe/Moscow', 'UTC', 3],
    ['Asia/Kolkata', 'UTC', 6],
    ['UTC', 'Asia/Kolkata', -5],
    ['America/New_York', 'Europe/Paris', -6],
    ['UTC', 'UTC', 0],
    ['Not/AZone', 'UTC', 0],
    ['', 'UTC', 0],
    [null, 'UTC', 0],
  ])('%s shown on a %s device shifts %i', (display, device, shift) => {
    expect(displayShift(display, device, 1)).toBe(shift);
  });

  it('wraps cells within the week', () => {
    expect(shiftCell(0, 22, 3)).toEqual({ day: 1, hour: 1 });
    expect(shiftCell(6, 23, 3)).toEqual({ day: 0, hour: 2 });
    expect(shiftCell(0, 0, -1)).toEqual({ day: 6, hour: 23 });
    expect(shiftCell(3, 5, 168 + 2)).toEqual({ day: 3, hour: 7 });
  });

  it('shifts a range by its start and last cell', () => {
    expect(shiftRange({ startDay: 1, startHour: 9, endDay: 1, endHour: 24 }, 3)).toEqual({
      startDay: 1,
      startHour: 12,
      endDay: 2,
      endHour: 3,
    });
    const range = { startDay: 2, startHour: 4, endDay: 2, endHour: 6 };
    expect(shiftRange(range, 0)).toBe(range);
  });

  it('converts a display rectangle to storage keys', () => {
    expect(rectangleStorageKeys({ day: 1, hour: 2 }, { day: 1, hour: 1 }, 3)).toEqual(['0-22', '0-23']);
    expect(rectangleStorageKeys({ day: 2, hour: 5 }, { day: 3, hour: 5 }, 0)).toEqual(['2-5', '3-5']);
  });
});

describe('segments', () => {
  it.each([
    ['within a day', { startDay: 1, startHour: 9, endDay: 1, endHour: 11 }, [{ dayIndex: 1, startHour: 9, endHour: 11 }]],
    [
      'across midnight',
      { startDay: 1, startHour: 22, endDay: 2, endHour: 2 },
      [
        { dayIndex: 1, startHour: 22, endHour: 24 },
        { dayIndex: 2, startHour: 0, endHour: 2 },
      ],
    ],
    [
      'over a whole day',
      { startDay: 0, startHour: 23, endDay: 2, endHour: 1 },
      [
        { dayIndex: 0, startHour: 23, endHour: 24 },
        { dayIndex: 1, startHour: 0, endHour: 24 },
        { dayIndex: 2, startHour: 0, endHour: 1 },
      ],
    ],
    ['ending at a midnight', { startDay: 1, startHour: 22, endDay: 2, endHour: 0 }, [{ dayIndex: 1, startHour: 22, endHour: 24 }]],
    ['ending before it starts', { startDay: 3, startHour: 10, endDay: 3, endHour: 9 }, []],
  ])('%s', (_name, range, segments) => {
    expect(splitRange(range)).toEqual(segments);
  });

  it('draws nothing for a range shifted across the end of the week', () => {
    expect(splitRange(shiftRange({ startDay: 6, startHour: 20, endDay: 6, endHour: 24 }, 2))).toEqual([]);
  });

  it('marks the later of two overlapping meetings and stacks by start', () => {
    const base = { weekNumber: 1, subject: 's' };
    const meetings: Meeting[] = [
      { ...base, id: 'b', startDay: 1, startHour: 10, endDay: 1, endHour: 12 },
      { ...base, id: 'a', startDay: 1, startHour: 9, endDay: 1, endHour: 11 },
      { ...base, id: 'c', startDay: 2, startHour: 9, endDay: 2, endHour: 11 },
    ];
    const bands = meetingBands(meetings, 0);
    expect(bands.map((b) => [b.meetingId, b.order, b.later])).toEqual([
      ['a', 10, false],
      ['b', 11, true],
      ['c', 12, false],
    ]);
  });
});

describe('heat', () => {
  it.each([
    [0, 5, 0],
    [1, 1, 4],
    [1, 0, 4],
    [1, 4, 1],
    [1, 5, 1],
    [2, 5, 2],
    [2, 4, 2],
    [3, 4, 3],
    [4, 5, 4],
    [4, 4, 4],
  ])('%i free of %i is level %i', (free, team, level) => {
    expect(heatLevel(free, team)).toBe(level);
  });

  it('counts each user once per display cell', () => {
    const counts = freeCounts([['0-22', '0-22', '6-23'], ['0-22', 'junk', '9-1']], 3);
    expect(counts[24 + 1]).toBe(2);
    expect(counts[2]).toBe(1);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(3);
  });
});

describe('labels', () => {
  it.each([
    [0, '12 AM', '12:00 AM'],
    [1, '1 AM', '1:00 AM'],
    [11, '11 AM', '11:00 AM'],
    [12, '12 PM', '12:00 PM'],
    [13, '1 PM', '1:00 PM'],
    [23, '11 PM', '11:00 PM'],
  ])('hour %i', (hour, label, clock) => {
    expect(hourLabel(hour)).toBe(label);
    expect(clockLabel(hour)).toBe(clock);
  });

  it('names cells, boundaries and meetings', () => {
    expect(cellLabel(1, 1, 9, 'en-US')).toBe('Mon Jun 15, 9 AM');
    expect(boundaryLabel(1, 1, 24, 'en-US')).toBe('Tue Jun 16, 12 AM');
    expect(boundaryLabel(1, 6, 24, 'en-US')).toBe('Sun Jun 21, 12 AM');
    const meeting = { weekNumber: 1, startDay: 1, startHour: 9, endDay: 1, endHour: 11 };
    expect(meetingTimeLabel(meeting, 'en-US')).toBe('Mon Jun 15, 9 AM – Mon Jun 15, 10 AM');
    expect(meetingTimeLabel({ ...meeting, endHour: 10 }, 'en-US')).toBe('Mon Jun 15, 9 AM');
    expect(meetingTimeLabel({ ...meeting, endDay: 2, endHour: 10 }, 'en-US')).toBe('Mon Jun 15, 9 AM – Tue Jun 16, 9 AM');
  });
});

describe('normalizeTimezone', () => {
  const january = Date.parse('2026-01-15T12:00:00Z');
  it.each([
    [undefined, 'UTC'],
    ['', 'UTC'],
    ['Europe/Paris', 'Europe/Paris'],
    ['Europe/Lisbon', 'UTC'],
    ['Africa/Abidjan', 'UTC'],
    ['Asia/Calcutta', 'Asia/Kolkata'],
    ['America/Toronto', 'America/New_York'],
    ['Not/AZone', 'UTC'],
  ])('%s → %s', (zone, choice) => {
    expect(normalizeTimezone(zone, january)).toBe(choice);
  });
});

describe('proposals', () => {
  it('orders the cells, ends after the later one, and round-trips through the shift', () => {
    const proposal = proposalFrom({ day: 1, hour: 10 }, { day: 0, hour: 22 }, 3);
    expect(proposal).toEqual({ startDay: 1, startHour: 1, endDay: 1, endHour: 14, subject: '' });
    expect(meetingToSend({ ...proposal, subject: '  ' }, 3, 1)).toEqual({
      weekNumber: 1,
      startDay: 0,
      startHour: 22,
      endDay: 1,
      endHour: 11,
      subject: 'Untitled meeting',
    });
  });

  it('places the card below the end cell, inside the section', () => {
    const section = { left: 100, top: 50, width: 600, height: 400 };
    expect(cardPosition({ left: 150, top: 100, width: 20, height: 10 }, section, 120)).toEqual({ top: 66, left: 50 });
    expect(cardPosition({ left: 680, top: 420, width: 20, height: 10 }, section, 120)).toEqual({ top: 272, left: 312 });
  });

  it.each([
    [1000, 500, 'wide'],
    [500, 500, 'medium'],
    [200, 600, 'stacked'],
    [0, 500, null],
  ])('a %ix%i panel is %s', (w, h, layout) => {
    expect(layoutClassFor(w, h)).toBe(layout);
  });
});
