// Runs the web benchmarks: serves the built benchmark page, opens it in Debian's Chromium through
// playwright-core and times each side of every case, with the frame it causes, as renderer
// main-thread time (the CDP Performance metric TaskDuration), five runs each at every size of the
// case, printing the ratio of the medians beside the case's goal, the growth from one size to the
// next and the measured side's time beside its budget. The time of a call doing nothing is taken off both sides first.
//   node bench/web/run.mjs BUILT_DIR [NAME_FILTER]
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';

const here = import.meta.dirname;
const require = createRequire(join(here, '..', '..', 'desktop', 'web', 'package.json'));
const { chromium } = require('playwright-core');

const [built, filter = ''] = process.argv.slice(2);
if (!built) {
  console.error('usage: run.mjs BUILT_DIR [NAME_FILTER]');
  process.exit(2);
}
// More runs steady the medians on a busy machine.
const RUNS = Number(process.env.TESSARY_BENCH_RUNS ?? 5);
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const server = createServer((req, res) => {
  const path = new URL(req.url ?? '/', 'http://x').pathname;
  const file = normalize(join(built, path === '/' ? 'index.html' : path));
  if (!file.startsWith(built + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run', '--js-flags=--expose-gc'],
});
let failed = false;
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => {
    console.error(`page error: ${error}`);
    failed = true;
  });
  await page.goto(url);
  await page.waitForFunction(() => !!globalThis.__bench);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0;
  };
  const time = async (name, side) => {
    await page.evaluate(() => globalThis.__bench.settle());
    const before = await taskSeconds();
    await page.evaluate(([n, s]) => globalThis.__bench.run(n, s), [name, side]);
    return ((await taskSeconds()) - before) * 1000;
  };
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  const grouped = new Intl.NumberFormat('en');
  const figure = (ms) => `${ms.toFixed(2)} ms`;
  const cases = (await page.evaluate(() => globalThis.__bench.list())).filter((c) => c.name.includes(filter));
  for (const { name, goal, sizes, unit, budgetMs } of cases) {
    console.log(name);
    const results = [];
    for (const size of sizes) {
      await page.evaluate(([n, s]) => globalThis.__bench.prepare(n, s), [name, size]);
      const measured = [];
      const baseline = [];
      const empty = [];
      for (let run = 0; run < RUNS; run++) {
        measured.push(await time(name, 'measured'));
        baseline.push(await time(name, 'baseline'));
        empty.push(await time(name, 'empty'));
      }
      // The cost of a timed call without work is taken off both sides.
      const overhead = median(empty);
      const m = Math.max(0, median(measured) - overhead);
      const b = Math.max(0, median(baseline) - overhead);
      const ratio = b > 0 ? m / b : Infinity;
      // The goal is set for the largest size; smaller ones show how the figures grow.
      const verdict = size !== sizes[sizes.length - 1] ? '' : ratio <= goal ? ' ok' : ' OVER GOAL';
      console.log(`  ${grouped.format(size)} ${unit}: ${figure(m)} / ${figure(b)} = ${ratio.toFixed(3)} (goal <= ${goal})${verdict}`);
      results.push({ size, m, b });
    }
    for (let i = 1; i < results.length; i++) {
      const [from, to] = [results[i - 1], results[i]];
      const times = (a, c) => (a > 0 ? `x${(c / a).toFixed(2)}` : 'n/a');
      console.log(
        `  growth x${(to.size / from.size).toFixed(0)} ${unit}: measured ${times(from.m, to.m)}, baseline ${times(from.b, to.b)}`,
      );
    }
    if (budgetMs !== undefined) {
      const last = results[results.length - 1];
      const verdict = last.m <= budgetMs ? 'ok' : 'OVER BUDGET';
      console.log(`  main thread at ${grouped.format(last.size)} ${unit}: ${figure(last.m)} (budget ${budgetMs} ms) ${verdict}`);
    }
  }
} finally {
  await browser.close();
  server.close();
}
if (failed) process.exit(1);
