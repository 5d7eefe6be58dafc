// `unlock`: an administrator force-releases other users' locks; always confirmed with -f.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/bodies.hpp"
#include "executor/snapshot.hpp"

namespace tessary::executor {

namespace {

std::string unlock_needs_force_message() { return "unlock force-releases another user's lock; pass -f to confirm."; }

}  // namespace

CommandOutput unlock(const Cli& cli, const commands::Unlock& args, ExecContext& ctx) {
  // Tested before the paths, so a bare `unlock` is answered with the request for -f. Neither
  // refusal touches the workspace or the server.
  if (!args.force) return CommandOutput::failure(Exit::Failed, unlock_needs_force_message());
  if (args.paths.empty()) return CommandOutput::failure(Exit::Usage, "specify a file to unlock.");
  auto begun = begin_workspace_command(cli, ctx, args.paths);
  if (!begun) return std::move(begun.error());
  const auto& targets = begun->targets;

  ctx.api->project = begun->project.id;
  auto reply = ctx.api->send_json(api::Method::Post, "/api/files/unlock", json::Value{{"paths", targets}});
  // A request can fail outright, or succeed with a reply that holds a refusal; both must be ruled
  // out before success is reported.
  if (!reply) return api_error_output(reply.error());
  if (auto refused = refusal_in_reply(*reply)) return std::move(*refused);
  // The answer lists the targets that were sent, not anything read from the reply.
  return CommandOutput::success(fmt::format("Force-released: {}", fmt::join(targets, ", ")),
                                json::Value{{"paths", targets}}, {DataSet::Locks});
}

}  // namespace tessary::executor
