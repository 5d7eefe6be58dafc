// A `compute_status` answer turned into what the views read: the server files by path, each
// path's status key and its descriptor. Built once per answer; a 100,000-file answer is applied in
// one pass over its entries, and descriptors of refined statuses are shared between entries with
// the same facts.
import type { ComputeStatusResponse } from '../../shell/records';
import { statusDescriptor, type StatusDescriptor, type StatusEntry } from './catalogue';
import { serverFilesFrom, type ServerFile } from './facts';
import type { PullingPaths } from './transferStore';

export interface StatusResult {
  statuses: StatusEntry[];
  serverFiles: Map<string, ServerFile>;
  // path -> status key, for every path with a status
  keys: Map<string, string>;
  // path -> descriptor, for every path whose status the catalogue knows
  descriptors: Map<string, StatusDescriptor>;
  // facts -> descriptor (null: not in the catalogue), shared by the entries with equal facts
  byFacts: Map<string, StatusDescriptor | null>;
}

// The facts a descriptor is built from: entries with equal facts share one descriptor.
function factsKey(entry: StatusEntry): string {
  const d = entry.detail as Record<string, unknown> | null;
  if (!d || typeof d !== 'object') return entry.status;
  switch (entry.status) {
    case 'outdated':
      return `outdated\u0000${String(d.headRevision)}\u0000${String(d.withChanges)}`;
    case 'checkedOutByMe':
      return `checkedOutByMe\u0000${String(d.modified)}`;
    case 'namingIssue':
      return `namingIssue\u0000${String(d.reason)}`;
    case 'lockedByOther':
      return `lockedByOther\u0000${String(d.holderDisplayName)}\u0000${String(d.holder)}`;
    case 'lockedByMeElsewhere':
      return `lockedByMeElsewhere\u0000${String(d.deviceName)}`;
    default:
      return entry.status;
  }
}

// `previous` (the result applied before) lends its descriptors: a file whose facts did not change
// keeps the very same descriptor, so the views redraw only the rows whose status changed.
export function applyStatusAnswer(answer: ComputeStatusResponse, previous?: StatusResult | null): StatusResult {
  const statuses = Array.isArray(answer.statuses) ? answer.statuses : [];
  const keys = new Map<string, string>();
  const descriptors = new Map<string, StatusDescriptor>();
  const shared = new Map<string, StatusDescriptor | null>();
  const earlier = previous?.byFacts;
  for (const entry of statuses) {
    keys.set(entry.path, entry.status);
    const key = factsKey(entry);
    let descriptor = shared.get(key);
    if (descriptor === undefined) {
      descriptor = earlier?.get(key);
      if (descriptor === undefined) descriptor = statusDescriptor(entry);
      shared.set(key, descriptor);
    }
    if (descriptor) descriptors.set(entry.path, descriptor);
  }
  return { statuses, serverFiles: serverFilesFrom(answer.serverFiles), keys, descriptors, byFacts: shared };
}

// The descriptors the trees show: "not added" is left out while the depot tree is not loaded
// (everything would look new) and for files a running pull is bringing in.
export function visibleStatuses(
  descriptors: Map<string, StatusDescriptor>,
  depotLoaded: boolean,
  pulling: ReadonlySet<string> | PullingPaths | null,
): Map<string, StatusDescriptor> {
  if (!depotLoaded) {
    const out = new Map<string, StatusDescriptor>();
    for (const [path, d] of descriptors) if (d.kind !== 'notAdded') out.set(path, d);
    return out;
  }
  if (!pulling || pulling.size === 0) return descriptors;
  let out: Map<string, StatusDescriptor> | null = null;
  for (const path of pulling) {
    if (descriptors.get(path)?.kind !== 'notAdded') continue;
    out ??= new Map(descriptors);
    out.delete(path);
  }
  return out ?? descriptors;
}

// `visibleStatuses` followed as a pull's set grows: while the descriptors, the depot state and the
// set stay the same, a call looks only at the paths that arrived since the one before, so a pull
// of 100,000 files costs one lookup per file rather than one pass over the set per frame. A map
// once answered is never changed: hiding more paths answers a new one.
export function createVisibleStatuses() {
  let last: {
    descriptors: Map<string, StatusDescriptor>;
    depotLoaded: boolean;
    pulling: PullingPaths | null;
    mark: number;
    result: Map<string, StatusDescriptor>;
  } | null = null;
  return (descriptors: Map<string, StatusDescriptor>, depotLoaded: boolean, pulling: PullingPaths | null) => {
    if (last && last.descriptors === descriptors && last.depotLoaded === depotLoaded && last.pulling === pulling) {
      if (!pulling || !depotLoaded || pulling.arrivals === last.mark) return last.result;
      let result = last.result;
      for (const path of pulling.arrivedSince(last.mark)) {
        if (result.get(path)?.kind !== 'notAdded') continue;
        if (result === last.result) result = new Map(result);
        result.delete(path);
      }
      last = { ...last, mark: pulling.arrivals, result };
      return result;
    }
    const mark = pulling?.arrivals ?? 0;
    const result = visibleStatuses(descriptors, depotLoaded, pulling);
    last = { descriptors, depotLoaded, pulling, mark, result };
    return result;
  };
}
