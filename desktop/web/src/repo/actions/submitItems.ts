// The changes a submit of a scope would send, in the order the Submit dialog lists them.
import { factIndex } from './factIndex';
import { isAtOrUnder, scopeTest } from './scope';
import type { SelectionScope, SubmitItem, SubmitItems, WorkspaceFacts } from './types';

// The places of the edits a submit checks out first, in an item list (a list is never changed),
// kept once per list: the Submit dialog asks on every opening, and the panel keeps its lists
// while the workspace facts stay the same, so a large list is not walked again to find none.
const checkoutCache = new WeakMap<readonly SubmitItem[], number[]>();

export function checkoutFirst(items: readonly SubmitItem[]): number[] {
  let found = checkoutCache.get(items);
  if (!found) {
    found = [];
    for (let i = 0; i < items.length; i++) {
      const item = items[i]!;
      if (item.needsCheckout && item.change === 'edited') found.push(i);
    }
    checkoutCache.set(items, found);
  }
  return found;
}

export function submitItems(scope: SelectionScope, facts: WorkspaceFacts): SubmitItems {
  const test = scopeTest(scope);
  const index = factIndex(facts);
  const items: SubmitItems['items'] = [];
  const checkouts: number[] = [];
  for (const path of facts.changelist.add) {
    if (test(path) && facts.localFiles.has(path)) items.push({ path, change: 'added', needsCheckout: false });
  }
  for (const path of index.edited) {
    if (!test(path)) continue;
    const needsCheckout = !index.editedMine.has(path);
    if (needsCheckout) checkouts.push(items.length);
    items.push({ path, change: 'edited', needsCheckout });
  }
  for (const path of facts.changelist.del) {
    if (test(path)) items.push({ path, change: 'deleted', needsCheckout: false });
  }
  const folders: string[] = [];
  for (const folder of facts.changelist.delFolders) {
    if (scope.hasRoot || test(folder) || scope.folders.some((selected) => isAtOrUnder(folder, selected))) {
      folders.push(folder);
    }
  }
  checkoutCache.set(items, checkouts);
  return { items, folders };
}
