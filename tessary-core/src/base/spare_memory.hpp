#pragma once
// Gives memory the allocator holds free back to the system, after work that took a lot of it.
//
// Each thread allocates from an arena of its own, and an arena keeps what was freed in it for the
// threads that use it: after a pull or a scan of 100,000 files, the memory those threads freed
// would otherwise stay with the process, unusable by the thread that goes on. One rule for every
// caller (the executor after a scan of many files, the desktop after a pull): a trim walks every
// free block of every arena, so it runs only when the process has grown by a good deal since the
// last one.
//
//   release_spare_memory();   // after the large work's memory was freed

namespace tessary {

// When the process's resident size has grown by 64 MiB or more since the last trim (or from
// nothing, before the first), returns the free memory of every arena to the system; otherwise
// costs one small read. Thread-safe.
void release_spare_memory() noexcept;

}  // namespace tessary
