// The changes a submit of a scope would send, in the order the Submit dialog lists them.
import { factIndex } from './factIndex';
import { isAtOrUnder, scopeTest } from './scope';
import type { SelectionScope, SubmitItems, WorkspaceFacts } from './types';

export function submitItems(scope: SelectionScope, facts: WorkspaceFacts): SubmitItems {
  const test = scopeTest(scope);
  const index = factIndex(facts);
  const items: SubmitItems['items'] = [];
  for (const path of facts.changelist.add) {
    if (test(path) && facts.localFiles.has(path)) items.push({ path, change: 'added', needsCheckout: false });
  }
  for (const path of index.edited) {
    if (test(path)) items.push({ path, change: 'edited', needsCheckout: !index.editedMine.has(path) });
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
  return { items, folders };
}
