// adduser, deluser, password, setrole, assignmember and removemember: users and memberships.
// Passwords go to the server and nowhere else: never into a message, the data or a file.
#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/session.hpp"
#include "status/safenames.hpp"

namespace tessary::executor {
namespace {

using api::Method;

// The base of every single-user request: deluser sends to it as it stands, while password and
// setrole append their own last segment.
std::string user_path(std::string_view handle) {
  return fmt::format("/api/admin/users/{}", api::encode_uri_component(handle));
}

// Shared by assignmember, which posts to it, and removemember, which sends a delete.
std::string members_path(std::string_view project_id) {
  return fmt::format("/api/admin/projects/{}/members", api::encode_uri_component(project_id));
}

// Whether `handle` is the signed-in user's own: the cached user name, byte for byte but ASCII
// letters in either case. An unreadable cache means another user's.
bool is_own_handle(const ExecContext& ctx, std::string_view handle) {
  auto session = config::SessionCache::load(ctx.dirs);
  // Answering false sends `password` down the administrator's route, which does not ask for the
  // current password.
  if (!session || !*session) return false;
  const std::string& name = (*session)->username;
  // Equal lengths are what lets the loop below use one index for both texts.
  if (name.size() != handle.size()) return false;
  // Changes A to Z only and ignores the locale: "Ann" matches "ANN", but accented letters in
  // different cases stay different.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower(handle[i])) return false;
  }
  return true;
}

}  // namespace

CommandOutput adduser(const Cli&, const commands::Adduser& args, ExecContext& ctx) {
  // Yields the handle to use from here on, or a finished output to return. The request and the
  // message both use this result, not the raw argument.
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  auto reply =
      ctx.api->send_json(Method::Post, "/api/admin/users", json::Value{{"handle", *handle}, {"password", args.password}});
  if (!reply) return api_error_output(reply.error());
  bool reinstated = false;
  if (reply->is_object()) {
    const auto it = reply->find("reinstated");
    // Only a JSON true counts. A missing member or one of another type reads as a newly created
    // user.
    reinstated = it != reply->end() && it->is_boolean() && it->get<bool>();
  }
  return CommandOutput::success(fmt::format("{} user {}.", reinstated ? "Reinstated" : "Created", *handle),
                                std::move(*reply), {DataSet::Users});
}

CommandOutput deluser(const Cli&, const commands::Deluser& args, ExecContext& ctx) {
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  auto reply = ctx.api->send_json(Method::Delete, user_path(*handle));
  if (!reply) return api_error_output(reply.error());
  return CommandOutput::success(fmt::format("Removed user {}.", *handle), std::move(*reply), {DataSet::Users});
}

// Takes one of two routes. Your own password goes to the account endpoint together with the
// current one; another user's goes to the administration endpoint with the new password alone.
CommandOutput password(const Cli&, const commands::Password& args, ExecContext& ctx) {
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  const bool own = is_own_handle(ctx, *handle);
  // Starts as a null value, and both branches below assign it before it is checked.
  std::expected<json::Value, api::ApiError> reply;
  if (own) {
    // Looked up only for your own account, and a missing one ends the command before any password
    // is sent.
    const auto current = env_current_password(ctx);
    if (!current) {
      return CommandOutput::failure(Exit::Auth,
                                    "changing your own password needs the current one; set TESSARY_CURRENT_PASSWORD "
                                    "or run 'password' from a terminal.");
    }
    reply = ctx.api->send_json(Method::Post, "/api/account/password",
                               json::Value{{"newPassword", args.password}, {"oldPassword", *current}});
  } else {
    reply = ctx.api->send_json(Method::Put, user_path(*handle) + "/password", json::Value{{"password", args.password}});
  }
  if (!reply) return api_error_output(reply.error());
  std::vector<DataSet> changed;
  // Changing your own password reports no changed data set.
  if (!own) changed.push_back(DataSet::Users);
  // The data holds just the handle. Unlike the other commands here, the server's reply is not
  // passed on, which keeps the output free of anything that reply might contain about passwords.
  return CommandOutput::success(fmt::format("Password changed for {}.", *handle), json::Value{{"handle", *handle}},
                                std::move(changed));
}

CommandOutput setrole(const Cli&, const commands::Setrole& args, ExecContext& ctx) {
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  // The lowered form is both sent and shown, so "Admin" is sent as "admin". Whether such a role
  // exists is left to the server.
  const std::string role = safenames::unicode_lower(args.role);
  auto reply = ctx.api->send_json(Method::Put, user_path(*handle) + "/role", json::Value{{"role", role}});
  if (!reply) return api_error_output(reply.error());
  return CommandOutput::success(fmt::format("Set {}'s role to {}.", *handle, role), std::move(*reply),
                                {DataSet::Users});
}

CommandOutput assignmember(const Cli&, const commands::Assignmember& args, ExecContext& ctx) {
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  // If the project cannot be resolved, its answer is returned and no membership request is made.
  auto id = resolve_admin_project(ctx, args.project);
  if (!id) return std::move(id.error());
  // The user goes under "username" with a member flag here, but under "handle" in removemember.
  // Keep that difference when changing either.
  auto reply = ctx.api->send_json(Method::Post, members_path(*id), json::Value{{"member", true}, {"username", *handle}});
  if (!reply) return api_error_output(reply.error());
  // Shows the project as it was typed, not the resolved id.
  return CommandOutput::success(fmt::format("Added {} to {}.", *handle, args.project), std::move(*reply),
                                {DataSet::Projects, DataSet::Users});
}

CommandOutput removemember(const Cli&, const commands::Removemember& args, ExecContext& ctx) {
  auto handle = admin_session(ctx, args.handle);
  if (!handle) return std::move(handle.error());
  auto id = resolve_admin_project(ctx, args.project);
  if (!id) return std::move(id.error());
  auto reply = ctx.api->send_json(Method::Delete, members_path(*id), json::Value{{"handle", *handle}});
  if (!reply) return api_error_output(reply.error());
  return CommandOutput::success(fmt::format("Removed {} from {}.", *handle, args.project), std::move(*reply),
                                {DataSet::Projects, DataSet::Users});
}

}  // namespace tessary::executor
