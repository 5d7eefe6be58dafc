// Not built yet: answers "internal error: not implemented" until its family lands here.
#include "executor/bodies.hpp"

namespace tessary::executor {

CommandOutput revert(const Cli&, const commands::Revert&, ExecContext&) { return CommandOutput::internal_error("not implemented"); }

}  // namespace tessary::executor
