// whoami and trust-policy: answered from the client's own files, without the server.
#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/session.hpp"

namespace tessary::executor {

// Only an unreadable session or device file fails this command. Having no session, or no project
// that resolves, still succeeds with those fields blank, so it can be run from any folder and
// before signing in.
CommandOutput whoami(const Cli& cli, const commands::Whoami&, ExecContext& ctx) {
  // Two layers: the outer result says whether the read worked, the inner optional whether a
  // session is stored. Only the first is an error; the second is tested through `cache` below.
  auto session = config::SessionCache::load(ctx.dirs);
  if (!session) return CommandOutput::failure(Exit::Failed, fmt::format("failed to read session: {}", session.error()));
  auto device = config::DeviceIdentity::load_or_create(ctx.dirs);
  if (!device) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to load device identity: {}", device.error()));
  }
  // Not being in a workspace is an answer here, not a failure.
  auto project = resolve_project(ctx, cli.project, ctx.env.current_dir());

  const auto& cache = *session;
  // One optional, two renderings: outside a workspace the text reads "project - · workspace -"
  // while the data holds null for both keys, so a consumer never has to recognise the dash.
  const auto text = [](const std::optional<std::string>& s) { return s.value_or("-"); };
  const auto value = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  const std::optional<std::string> host = cache ? std::optional(cache->host) : std::nullopt;
  const std::optional<std::string> user = cache ? std::optional(cache->username) : std::nullopt;
  const std::optional<std::string> name = project ? std::optional(project->name) : std::nullopt;
  const std::optional<std::string> folder = project ? std::optional(project->folder.string()) : std::nullopt;

  json::Value data = json::Value::object();
  data["host"] = value(host);
  data["username"] = value(user);
  data["device"] = json::Value{{"id", device->device_id}, {"name", device->device_name}};
  data["project"] = project ? json::Value{{"id", project->id}, {"name", project->name}} : json::Value(nullptr);
  data["workspace"] = value(folder);
  return CommandOutput::success(fmt::format("Server {} · {} · device {} ({}) · project {} · workspace {}", text(host),
                                            text(user), device->device_name, device->device_id, text(name),
                                            text(folder)),
                                std::move(data));
}

// With neither flag this reports and writes nothing. Otherwise the value written is `disable_ca`
// alone; `enable_ca` only signals that a change is wanted.
CommandOutput trust_policy(const Cli&, const commands::TrustPolicy& args, ExecContext& ctx) {
  const config::TrustPolicy policy(ctx.dirs);
  if (!args.disable_ca && !args.enable_ca) {
    // A failed read is reported as a failure instead of being shown as the default policy.
    auto disabled = policy.ca_disabled_checked();
    if (!disabled) {
      return CommandOutput::failure(Exit::Failed, fmt::format("failed to read trust policy: {}", disabled.error()));
    }
    if (*disabled) {
      return CommandOutput::success("Certificate authorities are NOT trusted; every server needs a fingerprint.",
                                    json::Value{{"caDisabled", true}});
    }
    return CommandOutput::success("Certificate authorities are trusted (default).", json::Value{{"caDisabled", false}});
  }

  // On success this holds the number of hosts forgotten, which the disabling answer quotes. On
  // failure the return comes before the reset below, so the context keeps its client.
  auto dropped = policy.set_ca_disabled(args.disable_ca);
  if (!dropped) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to update trust policy: {}", dropped.error()));
  }
  // A later session in this context must build its client under the new policy.
  ctx.api.reset();
  if (args.disable_ca) {
    return CommandOutput::success(
        fmt::format("Certificate authorities are no longer trusted. {} automatically-accepted host(s) forgotten; "
                    "they will ask for a fingerprint on the next connection.",
                    *dropped),
        json::Value{{"caDisabled", true}, {"dropped", *dropped}});
  }
  return CommandOutput::success("Certificate authorities are trusted again.",
                                json::Value{{"caDisabled", false}, {"dropped", 0}});
}

}  // namespace tessary::executor
