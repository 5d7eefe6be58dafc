#pragma once
// The texts a command line answers with instead of running: the help pages, usage errors and the
// version line. Every word the user typed is shown through `shown`, so no output drives a terminal.
#include <string>
#include <string_view>

#include "grammar/command_table.hpp"
#include "grammar/commands.hpp"

namespace tessary::commands {

// A word typed by the user, made safe to show (invalid UTF-8 replaced, control characters escaped).
std::string shown(std::string_view raw);

// How an argument is written in usage lines and errors: "<PATH>", "[PATHS]...", "--message <MESSAGE>".
std::string display(const Arg& arg);

// The page of `help`, of --help without a command and of an empty line.
std::string root_help();

// A command's page; `long_form` (--help, `help WORD`) adds its long description.
std::string command_help(const Command& cmd, bool long_form);

LineError version_line();

// "error: ..." with the usage line of `cmd` (the root's when null) and the pointer to --help.
LineError usage_error(const Command* cmd, std::string_view message);

}  // namespace tessary::commands
