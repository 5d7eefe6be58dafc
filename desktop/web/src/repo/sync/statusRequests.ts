// Keeps one `compute_status` request in flight. Each request carries the whole depot tree and
// workspace listing, so while one runs only the newest inputs wait; older waiting inputs are
// dropped. An answer is applied unless it is null or the requests were invalidated (a scope
// change) after it was sent; then the waiting inputs, if any, are sent.
import type { ComputeStatusResponse } from '../../shell/records';

export interface StatusScheduler<I> {
  request(inputs: I): void;
  // Drops the waiting inputs and makes the answer in flight stale.
  invalidate(): void;
  // Tests and benchmarks: whether a request is in flight.
  readonly inFlight: boolean;
}

export function createStatusScheduler<I>(
  send: (inputs: I) => Promise<ComputeStatusResponse | null>,
  apply: (answer: ComputeStatusResponse, inputs: I) => void,
): StatusScheduler<I> {
  let inFlight = false;
  let waiting: { inputs: I } | null = null;
  let generation = 0;

  const start = (inputs: I) => {
    inFlight = true;
    const sentIn = generation;
    const settle = (answer: ComputeStatusResponse | null) => {
      inFlight = false;
      if (answer && sentIn === generation) apply(answer, inputs);
      const next = waiting;
      waiting = null;
      if (next) start(next.inputs);
    };
    send(inputs).then(settle, () => settle(null));
  };

  return {
    request(inputs) {
      if (inFlight) waiting = { inputs };
      else start(inputs);
    },
    invalidate() {
      generation += 1;
      waiting = null;
    },
    get inFlight() {
      return inFlight;
    },
  };
}
