#pragma once
// The entry point of the page's 27 named commands.
//
// Four commands (save_secret, load_secret, delete_secret, get_device_name) are answered before
// dispatch_command returns; the other 23 run on the shell's CommandPool and answer from there.
#include <string_view>

#include "request.hpp"

namespace tessary::desktop {

// True when `request.name` is one of the 27 commands (exact, case-sensitive): the request is
// consumed and will be answered exactly once. False leaves the request untouched for the shell,
// which rejects with not_found_text. Called on the shell's main thread; never waits for a task.
bool dispatch_command(ShellContext& shell, Request&& request);

// Whether a name is one of the 27 commands, and whether it is answered at once.
bool is_command(std::string_view name);
bool is_synchronous(std::string_view name);

namespace testing {
// Called with the command name just before a handler runs; a hook that throws makes that handler
// fail as if its work had been lost. nullptr removes it.
using FaultHook = void (*)(std::string_view command);
void set_fault_hook(FaultHook hook);
}  // namespace testing

}  // namespace tessary::desktop
