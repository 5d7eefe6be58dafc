#pragma once
// The first steps most command bodies share: the environment readers, the host and user a
// command means, a signed-in API client (`ensure_session`, `admin_session`) and the project a
// command works on (`resolve_project`, `resolve_admin_project`). Each step answers a failure
// with a finished CommandOutput, which the body returns unchanged:
//
//   if (auto s = ensure_env_session(ctx); !s) return s.error();
//   auto project = resolve_project(ctx, cli.project, ctx.env.current_dir());
//   if (!project) return project.error();
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "executor/executor.hpp"

namespace tessary::executor {

// A step's value, or the finished answer of its failure.
template <class T>
using Step = std::expected<T, CommandOutput>;

// ---- environment ----------------------------------------------------------------------------

std::optional<std::string> env_server(const ExecContext& ctx);            // TESSARY_SERVER
std::optional<std::string> env_user(const ExecContext& ctx);              // TESSARY_USER
std::optional<std::string> env_password(const ExecContext& ctx);          // TESSARY_PASSWORD
std::optional<std::string> env_current_password(const ExecContext& ctx);  // TESSARY_CURRENT_PASSWORD

// ---- hosts and users ------------------------------------------------------------------------

struct LoginTarget {
  std::optional<std::string> server;
  std::optional<std::string> user;
};

// For `login`: its --server and --user, each else the environment; for every other command the
// environment alone.
LoginTarget login_target(const commands::Cli& cli, const ExecContext& ctx);

// The given host, else TESSARY_SERVER, else the session cache's host (an unreadable cache counts
// as none), else none.
std::optional<std::string> resolve_trust_host(const ExecContext& ctx, const std::optional<std::string>& host);

// Every leading "https://" removed, then every leading "http://".
std::string bare_host(std::string_view text);

// Every "@" removed and one put in front; the empty text when nothing is left.
std::string normalize_handle(std::string_view text);

// ---- sessions -------------------------------------------------------------------------------

// A signed-in client in ctx.api and this device in ctx.me. With ctx.api already set it succeeds
// at once; a failure leaves both as they were.
Step<void> ensure_session(ExecContext& ctx, std::optional<std::string> server, std::optional<std::string> user);

// ensure_session with the server and user of the environment.
Step<void> ensure_env_session(ExecContext& ctx);

// The session of the environment, then the normalised handle ("specify a user @handle." when
// nothing is left of it).
Step<std::string> admin_session(ExecContext& ctx, std::string_view handle);

// ---- projects -------------------------------------------------------------------------------

struct ProjectTriple {
  std::string id;
  std::string name;
  std::filesystem::path folder;
};

// The project and workspace folder of a workspace command: the context's when no --project is
// given and it holds both; else from the workspace registry by --project name, by the linked
// folder holding `current_dir`, or by the active project. Changes nothing.
Step<ProjectTriple> resolve_project(const ExecContext& ctx, const std::optional<std::string>& project_option,
                                    const std::filesystem::path& current_dir);

// The id of the server's project named exactly `name`, from the administrators' project list.
// Needs a session (ctx.api set).
Step<std::string> resolve_admin_project(ExecContext& ctx, std::string_view name);

}  // namespace tessary::executor
