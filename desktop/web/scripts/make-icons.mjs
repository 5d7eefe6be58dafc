// Draws the page's icons: each one 24 x 24 SVG with a single light-grey path, view box
// 0 -960 960 960. Shapes are drawn on a 960 grid with y pointing down and shifted up at the end.
// Filled parts wind one way and holes the other, so the default non-zero fill rule cuts the holes.
// Run `npm run icons` after changing a drawing and commit the files it writes.
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'assets');
const FILL = '#e3e3e3';

const n = (v) => String(Math.round(v * 10) / 10);
const pt = (x, y) => `${n(x)} ${n(y - 960)}`;

function area(points) {
  let a = 0;
  for (let i = 0; i < points.length; i++) {
    const [x1, y1] = points[i];
    const [x2, y2] = points[(i + 1) % points.length];
    a += x1 * y2 - x2 * y1;
  }
  return a / 2;
}

// A polygon; hole = true winds it against the filled parts.
function poly(points, hole = false) {
  const clockwise = area(points) > 0;
  const ordered = clockwise === !hole ? points : [...points].reverse();
  return `M${ordered.map(([x, y]) => pt(x, y)).join('L')}Z`;
}

function circle(cx, cy, r, hole = false) {
  const sweep = hole ? 0 : 1;
  return `M${pt(cx - r, cy)}A${n(r)} ${n(r)} 0 1 ${sweep} ${pt(cx + r, cy)}A${n(r)} ${n(r)} 0 1 ${sweep} ${pt(cx - r, cy)}Z`;
}

function rect(x, y, w, h, hole = false) {
  return poly([[x, y], [x + w, y], [x + w, y + h], [x, y + h]], hole);
}

function rrect(x, y, w, h, r, hole = false) {
  if (r <= 0) return rect(x, y, w, h, hole);
  const s = hole ? 0 : 1;
  const a = (ex, ey) => `A${n(r)} ${n(r)} 0 0 ${s} ${pt(ex, ey)}`;
  if (!hole) {
    return `M${pt(x + r, y)}L${pt(x + w - r, y)}${a(x + w, y + r)}L${pt(x + w, y + h - r)}${a(x + w - r, y + h)}` +
      `L${pt(x + r, y + h)}${a(x, y + h - r)}L${pt(x, y + r)}${a(x + r, y)}Z`;
  }
  return `M${pt(x + r, y)}${a(x, y + r)}L${pt(x, y + h - r)}${a(x + r, y + h)}L${pt(x + w - r, y + h)}` +
    `${a(x + w, y + h - r)}L${pt(x + w, y + r)}${a(x + w - r, y)}Z`;
}

const ring = (cx, cy, r, t) => circle(cx, cy, r) + circle(cx, cy, r - t, true);
const frame = (x, y, w, h, r, t) => rrect(x, y, w, h, r) + rrect(x + t, y + t, w - 2 * t, h - 2 * t, Math.max(0, r - t), true);

// A straight stroke of thickness t between two points.
function line(x1, y1, x2, y2, t) {
  const len = Math.hypot(x2 - x1, y2 - y1);
  const nx = (-(y2 - y1) / len) * (t / 2);
  const ny = ((x2 - x1) / len) * (t / 2);
  return poly([[x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]]);
}

const polyline = (points, t) => points.slice(1).map((p, i) => line(points[i][0], points[i][1], p[0], p[1], t)).join('');

// A band of a ring between two angles (degrees, 0 = right, clockwise on screen).
function arc(cx, cy, r, t, from, to) {
  const steps = Math.max(8, Math.ceil(Math.abs(to - from) / 6));
  const at = (rad, deg) => [cx + rad * Math.cos((deg * Math.PI) / 180), cy + rad * Math.sin((deg * Math.PI) / 180)];
  const outer = [];
  const inner = [];
  for (let i = 0; i <= steps; i++) {
    const deg = from + ((to - from) * i) / steps;
    outer.push(at(r, deg));
    inner.push(at(r - t, deg));
  }
  return poly([...outer, ...inner.reverse()]);
}

const tri = (a, b, c) => poly([a, b, c]);
const person = (cx, top, s) => circle(cx, top + 70 * s, 70 * s) + rrect(cx - 130 * s, top + 170 * s, 260 * s, 150 * s, 70 * s);
const padlock = (open) => frame(260, 430, 440, 380, 40, 70) + circle(480, 620, 45) +
  arc(480, 430, 150, 60, 180, open ? 300 : 360) + (open ? '' : rect(330, 380, 60, 60) + rect(570, 380, 60, 60)) + (open ? rect(330, 380, 60, 60) : '');
const gear = () => {
  let d = ring(480, 480, 250, 120);
  for (let i = 0; i < 8; i++) {
    const deg = i * 45;
    const c = Math.cos((deg * Math.PI) / 180);
    const s = Math.sin((deg * Math.PI) / 180);
    d += line(480 + 200 * c, 480 + 200 * s, 480 + 330 * c, 480 + 330 * s, 110);
  }
  return d;
};
// An open-ended wrench lying corner to corner: a round head whose jaw opens to the top right, and
// the handle down to a rounded end at the bottom left. Bold enough to read at 16 px.
const wrench = () => {
  const [cx, cy, r, reach, t] = [610, 350, 210, 430, 130];
  const end = [cx - reach * Math.SQRT1_2, cy + reach * Math.SQRT1_2];
  return arc(cx, cy, r, r, -19, 289) + line(cx, cy, end[0], end[1], t) + circle(end[0], end[1], t / 2);
};
const trayArrow = (up) => polyline([[200, 560], [200, 760], [760, 760], [760, 560]], 70) + line(480, up ? 640 : 180, 480, up ? 260 : 520, 70) +
  (up ? tri([330, 330], [480, 170], [630, 330]) : tri([330, 460], [630, 460], [480, 620]));
const circularArrow = (ccw) => {
  const band = arc(480, 480, 280, 70, ccw ? -40 : 220, ccw ? 250 : 500 - 10);
  return band + (ccw ? tri([150, 300], [330, 330], [170, 480]) : tri([810, 300], [630, 330], [790, 480]));
};

const icons = {
  '3d': polyline([[480, 140], [790, 310], [790, 650], [480, 820], [170, 650], [170, 310], [480, 140]], 60) + polyline([[170, 310], [480, 480], [790, 310]], 60) + line(480, 480, 480, 820, 60),
  account: person(480, 170, 1.6),
  add: rect(440, 200, 80, 560) + rect(200, 440, 560, 80),
  arrow_down: tri([260, 380], [700, 380], [480, 620]),
  arrow_right: tri([380, 260], [620, 480], [380, 700]),
  arrow_left: tri([580, 260], [580, 700], [340, 480]),
  arrow_up: tri([260, 580], [480, 340], [700, 580]),
  block: ring(480, 480, 320, 70) + line(270, 690, 690, 270, 70),
  calendar: frame(160, 200, 640, 600, 50, 60) + rect(160, 200, 640, 160) + rect(290, 140, 60, 120) + rect(610, 140, 60, 120) + rect(260, 440, 100, 90) + rect(430, 440, 100, 90) + rect(600, 440, 100, 90) + rect(260, 600, 100, 90) + rect(430, 600, 100, 90),
  chat: poly([[160, 180], [800, 180], [800, 640], [360, 640], [200, 800], [200, 640], [160, 640]]) + rrect(240, 260, 480, 300, 20, true),
  checkout: frame(200, 160, 460, 640, 30, 60) + polyline([[330, 470], [430, 570], [590, 380]], 70) + line(700, 320, 860, 320, 60) + tri([700, 240], [620, 320], [700, 400]),
  circle_active: circle(480, 480, 300),
  circle_add: ring(480, 480, 340, 70) + rect(445, 300, 70, 360) + rect(300, 445, 360, 70),
  circle_check: ring(480, 480, 340, 70) + polyline([[320, 490], [430, 600], [650, 370]], 75),
  circle_exclaim: ring(480, 480, 340, 70) + rect(440, 280, 80, 270) + circle(480, 640, 50),
  circle_inactive: ring(480, 480, 300, 70),
  circle_wrench: wrench(),
  close: line(230, 230, 730, 730, 80) + line(730, 230, 230, 730, 80),
  compressed: frame(200, 140, 560, 680, 40, 60) + rect(440, 140, 80, 80) + rect(520, 220, 80, 80) + rect(440, 300, 80, 80) + rect(520, 380, 80, 80) + rrect(430, 500, 180, 180, 30),
  console: frame(120, 180, 720, 600, 50, 60) + polyline([[260, 360], [380, 470], [260, 580]], 65) + rect(440, 560, 240, 60),
  database: rrect(200, 140, 560, 180, 90) + rrect(200, 390, 560, 180, 90) + rrect(200, 640, 560, 180, 90),
  delete: rect(200, 220, 560, 70) + rect(380, 150, 200, 90) + poly([[250, 320], [710, 320], [670, 820], [290, 820]]) + rect(360, 400, 60, 330, true) + rect(540, 400, 60, 330, true),
  disk: poly([[160, 160], [680, 160], [800, 280], [800, 800], [160, 800]]) + rect(280, 220, 340, 170, true) + circle(480, 600, 100, true),
  file: poly([[220, 120], [560, 120], [740, 300], [740, 840], [220, 840]]) + poly([[290, 190], [500, 190], [500, 360], [670, 360], [670, 770], [290, 770]], true),
  fingerprint: arc(480, 520, 340, 55, 200, 340) + arc(480, 520, 250, 55, 180, 360) + arc(480, 520, 160, 55, 160, 380) + line(480, 520, 480, 820, 55) + line(330, 560, 300, 800, 55) + line(630, 560, 660, 800, 55),
  folder: poly([[120, 200], [400, 200], [470, 280], [840, 280], [840, 780], [120, 780]]),
  force_unlock: padlock(true) + line(760, 160, 860, 260, 50),
  globe: ring(480, 480, 340, 60) + rect(160, 450, 640, 60) + rrect(340, 140, 280, 680, 140) + rrect(395, 200, 170, 560, 85, true) + rect(450, 200, 60, 560),
  help: ring(480, 480, 340, 70) + arc(480, 380, 110, 65, 180, 400) + rect(447, 470, 65, 110) + circle(480, 660, 45),
  history: arc(480, 480, 330, 70, -150, 180) + tri([110, 420], [260, 420], [185, 560]) + rect(445, 300, 70, 220) + line(480, 500, 620, 600, 70),
  image: frame(140, 180, 680, 600, 40, 60) + tri([240, 700], [420, 440], [600, 700]) + tri([460, 700], [590, 540], [720, 700]) + circle(620, 340, 60),
  locked_individual: padlock(false),
  maximize: frame(180, 180, 600, 600, 30, 70),
  mosiac: rrect(160, 160, 290, 290, 30) + rrect(510, 160, 290, 290, 30) + rrect(160, 510, 290, 290, 30) + rrect(510, 510, 290, 290, 30),
  organization: person(480, 160, 1) + person(230, 440, 0.9) + person(730, 440, 0.9) + rect(460, 480, 40, 120) + rect(230, 400, 500, 40),
  pull: trayArrow(false),
  refresh: circularArrow(false),
  repo: rrect(140, 220, 680, 160, 30) + frame(180, 400, 600, 380, 30, 60) + rect(400, 480, 160, 60),
  restore: circularArrow(true) + circle(480, 480, 70),
  revert: arc(500, 520, 240, 70, -90, 90) + rect(300, 690, 200, 70) + rect(320, 280, 180, 70) + tri([340, 180], [340, 450], [160, 315]),
  revisioncontrol: circle(300, 220, 90) + circle(300, 740, 90) + circle(660, 380, 90) + line(300, 220, 300, 740, 60) + polyline([[660, 380], [660, 520], [300, 620]], 60),
  search: ring(400, 400, 230, 70) + line(560, 560, 800, 800, 90),
  servers: frame(160, 160, 640, 280, 40, 60) + frame(160, 520, 640, 280, 40, 60) + circle(300, 300, 40) + circle(300, 660, 40),
  settings: gear(),
  sound: poly([[160, 380], [300, 380], [480, 200], [480, 760], [300, 580], [160, 580]]) + arc(500, 480, 160, 55, -60, 60) + arc(500, 480, 290, 55, -60, 60),
  submit: trayArrow(true),
  subtract: rect(200, 440, 560, 80),
  timer: ring(480, 540, 300, 65) + rect(380, 110, 200, 70) + rect(450, 160, 60, 90) + line(480, 560, 600, 420, 65),
  treegraph: rrect(380, 140, 200, 160, 20) + rrect(140, 660, 200, 160, 20) + rrect(620, 660, 200, 160, 20) + rect(450, 300, 60, 200) + rect(210, 470, 540, 60) + rect(210, 470, 60, 190) + rect(690, 470, 60, 190),
  unmaximize: polyline([[340, 260], [340, 180], [780, 180], [780, 620], [700, 620]], 60) + frame(180, 340, 440, 440, 20, 60),
  workspace: frame(120, 160, 720, 480, 40, 60) + rect(430, 640, 100, 120) + rrect(280, 740, 400, 60, 20),
};

// Two files repeat another's picture.
const copies = { circle_edit: 'circle_wrench', placeholder: 'maximize' };

const svg = (d) => `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 -960 960 960"><path fill="${FILL}" d="${d}"/></svg>\n`;

mkdirSync(OUT, { recursive: true });
for (const f of readdirSync(OUT)) if (f.endsWith('.svg')) rmSync(join(OUT, f));
for (const [name, d] of Object.entries(icons)) writeFileSync(join(OUT, `${name}.svg`), svg(d));
for (const [name, source] of Object.entries(copies)) writeFileSync(join(OUT, `${name}.svg`), svg(icons[source]));
console.log(`wrote ${Object.keys(icons).length + Object.keys(copies).length} icons to ${OUT}`);
