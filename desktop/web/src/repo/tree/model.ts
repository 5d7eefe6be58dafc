// The tree model and status records as the tree views use them.
export {
  buildRootTree,
  expandToReveal,
  findById,
  flattenVisible,
  formatModified,
  idsForPaths,
  mergeTreeViewState,
  newTreeViewState,
  placeOfId,
  setExpandedBelow,
  sortLevel,
  sortTree,
  sortValue,
  toggleFolder,
  visibleWindow,
} from '../treeModel';
export type { FlatRow, SortColumn, SortDirection, SourceNode, TreeNode, TreeSort, TreeViewState } from '../treeModel';
export { folderDeleteDescriptor } from '../sync';
export type { StatusDescriptor } from '../sync';
