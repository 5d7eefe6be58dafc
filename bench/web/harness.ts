// The page side of the web benchmarks. A benchmark file calls `benchCase` once per comparison:
// `measured` is the page's code, `baseline` the plain-array work it is held against, both given
// what `setup` made for one size (setup is not timed and must leave nothing for the sides to
// share but data). The runner (run.mjs) times each side's `repeat` calls and the frame they cause
// (style, layout and paint) as main-thread time at every size and prints the median ratio of five
// runs beside `goal` (the largest ratio allowed at the largest size), the growth of both sides
// from one size to the next, and, with `budgetMs`, the measured side's time at the largest size
// beside that budget.

export interface BenchCase<D = unknown> {
  name: string;
  goal: number;
  // The sizes `setup` is called with, smallest first, and what they count.
  sizes: readonly number[];
  unit: string;
  // The most main-thread time one measured call may take at the largest size.
  budgetMs?: number;
  repeat?: number;
  setup?: (size: number) => D | Promise<D>;
  measured: (data: D) => unknown;
  baseline: (data: D) => unknown;
}

type Side = 'measured' | 'baseline';

const cases: BenchCase<never>[] = [];
let data: unknown = null;
// Results are kept here so the engine cannot drop the work that made them.
let sink: unknown = null;

export function benchCase<D>(bench: BenchCase<D>): void {
  cases.push(bench as unknown as BenchCase<never>);
}

function find(name: string): BenchCase<unknown> {
  const bench = cases.find((c) => c.name === name);
  if (!bench) throw new Error(`no benchmark ${name}`);
  return bench as unknown as BenchCase<unknown>;
}

// Resolves once the next frame has been drawn: its rendering runs right after the frame's
// callbacks, in the same task, so a task queued from a callback runs after it.
const nextFrameDone = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

const collect = () => (globalThis as { gc?: () => void }).gc?.();

Object.assign(globalThis, {
  __bench: {
    list: () => cases.map(({ name, goal, sizes, unit, budgetMs }) => ({ name, goal, sizes, unit, budgetMs })),
    prepare: async (name: string, size: number) => {
      data = null;
      sink = null;
      collect();
      data = await find(name).setup?.(size);
      collect();
    },
    // 'empty' runs the same loop over nothing: the cost of a timed call itself.
    run: async (name: string, side: Side | 'empty') => {
      const bench = find(name);
      const fn = side === 'empty' ? (d: unknown) => d : bench[side];
      for (let i = 0; i < (bench.repeat ?? 1); i++) sink = await fn(data);
      // The frame the work causes (style, layout, paint) is part of it, whether a side forces
      // it early or leaves it to the browser.
      await nextFrameDone();
      return sink === undefined ? 0 : 1;
    },
    settle: () => {
      sink = null;
      collect();
    },
  },
});
