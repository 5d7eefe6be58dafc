// The page side of the web benchmarks. A benchmark file calls `benchCase` once per comparison:
// `measured` is the page's code, `baseline` the plain-array work it is held against, both given
// what `setup` made (setup is not timed and must leave nothing for the sides to share but data).
// The runner (run.mjs) times each side's `repeat` calls as main-thread time and prints the
// median ratio of five runs beside `goal` (the largest ratio allowed).

export interface BenchCase<D = unknown> {
  name: string;
  goal: number;
  repeat?: number;
  setup?: () => D | Promise<D>;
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

const collect = () => (globalThis as { gc?: () => void }).gc?.();

Object.assign(globalThis, {
  __bench: {
    list: () => cases.map((c) => ({ name: c.name, goal: c.goal })),
    prepare: async (name: string) => {
      data = null;
      sink = null;
      collect();
      data = await find(name).setup?.();
      collect();
    },
    // 'empty' runs the same loop over nothing: the cost of a timed call itself.
    run: async (name: string, side: Side | 'empty') => {
      const bench = find(name);
      const fn = side === 'empty' ? (d: unknown) => d : bench[side];
      for (let i = 0; i < (bench.repeat ?? 1); i++) sink = await fn(data);
      return sink === undefined ? 0 : 1;
    },
    settle: () => {
      sink = null;
      collect();
    },
  },
});
