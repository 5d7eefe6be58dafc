// Not built yet: answers "internal error: not implemented" until its family lands here.
#include "executor/bodies.hpp"

namespace tessary::executor {

CommandOutput checkout(const Cli&, const commands::Checkout&, ExecContext&) { return CommandOutput::internal_error("not implemented"); }

}  // namespace tessary::executor
