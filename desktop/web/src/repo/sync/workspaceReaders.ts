// The page's workspace readers: each mounted Repository panel registers its re-read of the
// workspace folder, so a console command that changed files can have the listing read again
// before the changelist and manifest are reloaded.
type Reader = () => Promise<unknown>;

const readers = new Set<Reader>();

// Registers a reader; answers its removal.
export function registerWorkspaceReader(reader: Reader): () => void {
  readers.add(reader);
  return () => {
    readers.delete(reader);
  };
}

// Re-reads every registered workspace; settles when all reads have (failures included).
export async function rereadWorkspaces(): Promise<void> {
  await Promise.allSettled([...readers].map((read) => read()));
}
