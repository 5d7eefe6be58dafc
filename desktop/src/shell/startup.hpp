#pragma once
// The desktop program's start-up, in this order: the application context is built on a start-up
// thread with an 8 MiB stack; the toolkit starts; the shared hash cache, the command threads and
// the dispatcher are set up; window `main` opens; the main thread runs the event loop. When the
// loop ends the process ends at once: running tasks are not joined and no static destructor runs
// under them (every state file is replaced atomically, so at worst a temporary file is left).
//
// Every start-up failure prints one line on standard error and ends the process with status 101.
#include <string_view>

#include "app_context.hpp"

namespace tessary::desktop {

inline constexpr int EXIT_STARTUP_FAILED = 101;

// Never returns.
[[noreturn]] void run();

// Builds the application context on the start-up thread and waits for it.
shell::AppContext build_context_on_startup_thread();

// Writes "tessary-desktop: " and the message as one line to standard error and ends with 101.
[[noreturn]] void fail_startup(std::string_view message);

// Ends the process now with `status`, after flushing standard output and error.
[[noreturn]] void end_process(int status);

}  // namespace tessary::desktop
