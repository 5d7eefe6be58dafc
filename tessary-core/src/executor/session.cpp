/*
 * Turns the command line, the environment and the saved records into the signed-in client and the
 * project a command works with. ensure_session fills ctx.api and ctx.me once, and later calls in
 * the same context reuse that client. resolve_project reads only the context and the local
 * registry, so it needs no session, while resolve_admin_project asks the server and must come
 * after one. Failures travel back as the unexpected side of a Step, ready to be shown to the user.
 */
#include "executor/session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/auth.hpp"

namespace tessary::executor {

// ---- environment ----------------------------------------------------------------------------

std::optional<std::string> env_server(const ExecContext& ctx) { return ctx.env.var("TESSARY_SERVER"); }
std::optional<std::string> env_user(const ExecContext& ctx) { return ctx.env.var("TESSARY_USER"); }
std::optional<std::string> env_password(const ExecContext& ctx) { return ctx.env.var("TESSARY_PASSWORD"); }
std::optional<std::string> env_current_password(const ExecContext& ctx) {
  return ctx.env.var("TESSARY_CURRENT_PASSWORD");
}

// ---- hosts and users ------------------------------------------------------------------------

LoginTarget login_target(const commands::Cli& cli, const ExecContext& ctx) {
  LoginTarget target{env_server(ctx), env_user(ctx)};
  if (const auto* login = std::get_if<commands::Login>(&cli.cmd)) {
    // Each option replaces its own field only, so the two can have different sources: `--server h`
    // without `--user` pairs h with the user from TESSARY_USER.
    if (login->server) target.server = login->server;
    if (login->user) target.user = login->user;
  }
  return target;
}

std::optional<std::string> resolve_trust_host(const ExecContext& ctx, const std::optional<std::string>& host) {
  if (host) return host;
  if (auto server = env_server(ctx)) return server;
  auto cache = config::SessionCache::load(ctx.dirs);
  // The first test is for a cache that could not be read, the second for one that holds no
  // session; both end in none.
  if (cache && *cache) return (*cache)->host;
  return std::nullopt;
}

std::string bare_host(std::string_view text) {
  while (text.starts_with("https://")) text.remove_prefix(8);
  while (text.starts_with("http://")) text.remove_prefix(7);
  return std::string(text);
}

// "@" is dropped wherever it stands, not just in front: "an@n" becomes "@ann", and "@@" becomes
// the empty text.
std::string normalize_handle(std::string_view text) {
  std::string rest;
  for (char c : text) {
    if (c != '@') rest += c;
  }
  return rest.empty() ? std::string() : "@" + rest;
}

// ---- sessions -------------------------------------------------------------------------------

Step<void> ensure_session(ExecContext& ctx, std::optional<std::string> server, std::optional<std::string> user) {
  // An existing client is kept whatever `server` and `user` say; it is not compared with them.
  if (ctx.api) return {};
  // Taken before `server` is moved into the request below. It serves only the 'trust' command
  // suggested for an untrusted server.
  const auto hint = resolve_trust_host(ctx, server);
  auto outcome = auth::resolve_with_password(ctx.dirs, auth::AuthRequest{std::move(server), std::move(user)},
                                             env_password(ctx));
  if (!outcome) return std::unexpected(api_error_output(outcome.error()));

  // An untrusted certificate arrives as a normal outcome, not as an API error. Nothing is stored
  // as trusted here; the user gets the fingerprint to compare and the command to run.
  if (const auto* untrusted = std::get_if<auth::Untrusted>(&*outcome)) {
    const auto& cert = untrusted->cert;
    return std::unexpected(CommandOutput::failure(
        Exit::Connection,
        fmt::format("server identity not trusted (subject {}, fingerprint {}); verify it out-of-band, then run "
                    "'trust {} --fingerprint {}'.",
                    cert.subject, cert.fingerprint, hint.value_or("HOST:PORT"), cert.fingerprint)));
  }
  if (std::holds_alternative<auth::NotLoggedIn>(*outcome)) {
    return std::unexpected(CommandOutput::failure(
        Exit::Auth, "not logged in; set TESSARY_PASSWORD or run 'tessary login' from a terminal."));
  }
  // The other two outcomes have returned by now. A new alternative in the variant needs its own
  // branch above, or std::get throws.
  auto& signed_in = std::get<auth::Authenticated>(*outcome);
  // The device is loaded before either context field is set. If ctx.api were set first and this
  // failed, the next call would return early with ctx.me still empty.
  auto device = config::DeviceIdentity::load_or_create(ctx.dirs);
  if (!device) {
    return std::unexpected(
        CommandOutput::failure(Exit::Failed, fmt::format("failed to load device identity: {}", device.error())));
  }
  ctx.me = std::move(*device);
  ctx.api = std::move(signed_in.client);
  return {};
}

Step<void> ensure_env_session(ExecContext& ctx) { return ensure_session(ctx, env_server(ctx), env_user(ctx)); }

// The sign-in comes first, so without a session even an empty handle is answered with the
// session's error.
Step<std::string> admin_session(ExecContext& ctx, std::string_view handle) {
  if (auto session = ensure_env_session(ctx); !session) return std::unexpected(std::move(session.error()));
  std::string normalized = normalize_handle(handle);
  // A normalised handle is either empty or "@" plus at least one character, so this catches just
  // the empty one.
  if (normalized.size() < 2) return std::unexpected(CommandOutput::failure(Exit::Usage, "specify a user @handle."));
  return normalized;
}

// ---- projects -------------------------------------------------------------------------------

namespace {

// Whether `dir` is `folder` or lies below it, name by name (so /work/projx is not in /work/proj).
bool folder_contains(const std::filesystem::path& folder, const std::filesystem::path& dir) {
  // Without this an empty folder would hold every directory, since the loop below would end before
  // comparing anything.
  if (folder.empty() || dir.empty()) return false;
  // "." and ".." are folded in the text alone: /work/proj/../other becomes /work/other. The disk
  // is not asked, so symbolic links stay unresolved.
  const auto f = folder.lexically_normal();
  const auto d = dir.lexically_normal();
  auto fi = f.begin();
  auto di = d.begin();
  // With folder /work/proj, /work/proj/src matches on all three elements and is inside; /work runs
  // out at "proj" and is not.
  for (; fi != f.end(); ++fi, ++di) {
    // "/work/proj/" ends in an empty element, which would be compared with "src" and fail.
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (di == d.end() || *fi != *di) return false;
  }
  return true;
}

}  // namespace

Step<ProjectTriple> resolve_project(const ExecContext& ctx, const std::optional<std::string>& project_option,
                                    const std::filesystem::path& current_dir) {
  // The context counts only when it holds both project and path; a given --project bypasses it
  // even then.
  if (!project_option && ctx.project && ctx.workspace_path) {
    return ProjectTriple{ctx.project->id, ctx.project->name, *ctx.workspace_path};
  }
  auto registry = config::WorkspacesFile::load(ctx.dirs);
  if (!registry) {
    return std::unexpected(
        CommandOutput::failure(Exit::Project, fmt::format("failed to read workspaces: {}", registry.error())));
  }
  if (project_option) {
    for (const auto& [id, entry] : registry->workspaces) {
      if (entry.name == *project_option) return ProjectTriple{id, entry.name, entry.folder};
    }
    return std::unexpected(CommandOutput::failure(
        Exit::Project,
        fmt::format("'{}' is not a linked workspace; run 'link {} <folder>' first.", *project_option, *project_option)));
  }
  // Entries are tried in the registry's order, and the first whose folder holds the directory is
  // taken.
  for (const auto& [id, entry] : registry->workspaces) {
    if (folder_contains(entry.folder, current_dir)) return ProjectTriple{id, entry.name, entry.folder};
  }
  if (registry->active_project) {
    // The active project may name an id that has no entry; that falls through to the error below.
    if (const auto it = registry->workspaces.find(*registry->active_project); it != registry->workspaces.end()) {
      return ProjectTriple{it->first, it->second.name, it->second.folder};
    }
  }
  return std::unexpected(CommandOutput::failure(
      Exit::Project, "not inside a linked workspace; run 'link <project> <folder>' or 'use <project>'."));
}

Step<std::string> resolve_admin_project(ExecContext& ctx, std::string_view name) {
  // A missing session here is a mistake in the calling code, not the user's, hence the internal
  // error.
  if (!ctx.api) return std::unexpected(CommandOutput::internal_error("project lookup without a session"));
  auto list = ctx.api->admin_projects();
  if (!list) return std::unexpected(api_error_output(list.error()));
  for (const auto& project : *list) {
    if (project.name == name) return project.id;
  }
  // Answered apart, because the message below would end in "available: ." with nothing to list.
  if (list->empty()) {
    return std::unexpected(CommandOutput::failure(
        Exit::Project, fmt::format("no project named '{}'; this server has no projects yet — create one with "
                                   "'addproject {}'.",
                                   name, name)));
  }
  std::vector<std::string> names;
  for (const auto& project : *list) names.push_back(project.name);
  return std::unexpected(CommandOutput::failure(
      Exit::Project, fmt::format("no project named '{}'; available: {}.", name, fmt::join(names, ", "))));
}

}  // namespace tessary::executor
