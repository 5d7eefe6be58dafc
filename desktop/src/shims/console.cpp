// run_console_command and run_command_structured.
#include "shims/console.hpp"

#include "grammar/commands.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "shims/progress.hpp"
#include "state/config.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::desktop::shims {
namespace {

// Runs one command line for the page and packs the outcome as JSON. Both commands read their
// arguments, parse the line, build an executor context and run the command; the structured one
// also takes a progress channel and returns a code and data. A line that does not parse gives a
// resolved answer with `ok` false, while bad arguments or a failed context reject. Parsing comes
// before the context, so a mistyped line leaves the saved session as it was.
json::Ordered changed_names(const std::vector<std::string>& names) {
  // Starts as an array rather than null, so that no names give [] in the answer.
  json::Ordered out = json::Ordered::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

Answer console_result(bool ok, std::string output, const std::vector<std::string>& changed) {
  json::Ordered out;
  out["ok"] = ok;
  out["output"] = std::move(output);
  out["changed"] = changed_names(changed);
  return json_answer(out);
}

Answer structured_result(bool ok, std::int32_t code, std::string human, const json::Value& data,
                         const std::vector<std::string>& changed) {
  json::Ordered out;
  out["ok"] = ok;
  out["code"] = code;
  out["human"] = std::move(human);
  // The executor's data as it is: parsed back into an ordered value keeps its key order.
  out["data"] = json::Ordered::parse(json::compact(data));
  out["changed"] = changed_names(changed);
  return json_answer(out);
}

}  // namespace

std::expected<ConsoleCtx, std::string> ConsoleCtx::from_json(const json::Value& v) {
  ConsoleCtx c;
  json::Fields f(v, "ConsoleCtx", 8);
  // The chain follows the order of the struct's fields, which is also the order of the array form.
  // A new field needs its place in both and a higher count here.
  f.req("server", c.server)
      .req("token", c.token)
      .req("username", c.username)
      .req("deviceId", c.device_id)
      .req("deviceName", c.device_name)
      .opt("projectId", c.project_id)
      .opt("projectName", c.project_name)
      .opt("workspacePath", c.workspace_path);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  // A string can hold a NUL but a system path ends at it, so "/work" followed by NUL and "/x"
  // would silently mean "/work".
  if (c.workspace_path && c.workspace_path->find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  return c;
}

std::expected<executor::ExecContext, std::string> build_exec_context(ConsoleCtx ctx,
                                                                     std::optional<transfer::ProgressSink> sink) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  const config::SessionCache session{1, ctx.server, ctx.username, ctx.token};
  if (auto saved = session.save(*dirs); !saved) return std::unexpected(std::move(saved.error()));

  auto resolution = pinned_http::TrustMode::resolve(*dirs, ctx.server, std::nullopt);
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  // Resolving and requiring trust can fail separately. Both must succeed before a client is
  // created, so none exists for a server whose trust is not settled.
  auto trust = resolution->require();
  if (!trust) return std::unexpected(std::move(trust.error()));
  auto api = api::ApiClient::create(ctx.server, *trust);
  if (!api) return std::unexpected(api.error().display());
  api->token = ctx.token;
  api->project = ctx.project_id;

  // Moves the folders out of `dirs`, so this must stay below the session save and the trust lookup
  // that read them.
  executor::ExecContext out(std::move(*dirs));
  out.api = std::move(*api);
  out.me = config::DeviceIdentity{ctx.device_id, ctx.device_name};
  if (ctx.project_id) {
    // The id stands in for a missing name: id "p1" alone gives a project "p1" named "p1". A name
    // without an id is ignored.
    out.project = executor::ProjectRef{*ctx.project_id, ctx.project_name.value_or(*ctx.project_id)};
  }
  if (ctx.workspace_path) out.workspace_path = std::filesystem::path(*ctx.workspace_path);
  out.progress = std::move(sink);
  out.interactive = false;
  return out;
}

Answer run_console_command(Call& call) {
  std::string line;
  ConsoleCtx ctx;
  ArgReader r(call.name, call.args);
  r.str("line", line).record("ctx", ctx);
  if (!r) return r.rejection();

  auto cli = commands::parse_line(line);
  if (!cli) return console_result(false, std::move(cli.error().text), {});
  // No sink is passed, so this form of the command reports no progress.
  auto context = build_exec_context(std::move(ctx), std::nullopt);
  if (!context) return Answer::reject(context.error());
  auto output = executor::run(std::move(*cli), *context);
  return console_result(output.ok, std::move(output.human), output.changed_names());
}

Answer run_command_structured(Call& call) {
  std::string line;
  ConsoleCtx ctx;
  std::shared_ptr<Channel> channel;
  ArgReader r(call.name, call.args);
  r.str("line", line).record("ctx", ctx).channel("onProgress", call.shell, channel);
  if (!r) return r.rejection();

  auto cli = commands::parse_line(line);
  // The page still gets every key of the usual result: code 2, the parser's text, null as data and
  // an empty list of changes.
  if (!cli) return structured_result(false, 2, std::move(cli.error().text), nullptr, {});
  auto context = build_exec_context(std::move(ctx), make_sink(std::move(channel)));
  if (!context) return Answer::reject(context.error());
  auto output = executor::run(std::move(*cli), *context);
  return structured_result(output.ok, output.code, std::move(output.human), output.data, output.changed_names());
}

}  // namespace tessary::desktop::shims
