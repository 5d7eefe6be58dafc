// Commands still to be written.
#include "shims/commands.hpp"

namespace tessary::desktop::shims {

Answer run_console_command(Call& call) { return Answer::reject(std::string(call.name) + " is not available yet"); }
Answer run_command_structured(Call& call) { return Answer::reject(std::string(call.name) + " is not available yet"); }

}  // namespace tessary::desktop::shims
