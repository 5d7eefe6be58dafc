// The repository actions, as the Repository panel and the console use them.
//   useRepoActions(args)            the hook (useRepoActions.ts)
//   quoteArgument, buildCommandLine command lines of the command language (commandLine.ts)
//   buildConsoleCtx, runStructured  running a line through the executor (runStructured.ts)
export { useRepoActions, PULSE_MS } from './useRepoActions';
export { buildCommandLine, quoteArgument } from './commandLine';
export { applyChanged, buildConsoleCtx, runStructured } from './runStructured';
export { selectionScope, inScope } from './scope';
export type * from './types';
