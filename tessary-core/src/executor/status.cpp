// Not built yet: answers "internal error: not implemented" until its family lands here.
#include "executor/bodies.hpp"

namespace tessary::executor {

CommandOutput status(const Cli&, const commands::Status&, ExecContext&) { return CommandOutput::internal_error("not implemented"); }
CommandOutput locks(const Cli&, const commands::Locks&, ExecContext&) { return CommandOutput::internal_error("not implemented"); }

}  // namespace tessary::executor
