#pragma once
// Gives memory the allocator holds free back to the system after a pull.
//
// Each command thread allocates from an arena of its own, and an arena keeps what a command freed
// for that thread alone: after a pull or a status of 100,000 files, every command thread that ran
// one would otherwise hold hundreds of MiB that no other thread can use.

namespace tessary::desktop {

// When the process has grown by a good deal since the last time, returns the free memory of every
// arena to the system; otherwise costs one small read. Runs on a command thread once its answer
// has gone.
void release_spare_memory() noexcept;

}  // namespace tessary::desktop
