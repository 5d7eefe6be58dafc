// addproject, backups, backupproject and delproject: project and backup administration. The
// server decides who may do these and does the work; refusals come back as server errors.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/encoding.hpp"
#include "executor/admin.hpp"
#include "executor/bodies.hpp"
#include "executor/session.hpp"

namespace tessary::executor {
namespace {

using api::Method;

// The shared refusal for a blank name. Callers test the trimmed text before opening a session, so
// a name of spaces alone costs no request.
CommandOutput no_project_name() { return CommandOutput::failure(Exit::Usage, "specify a project name."); }

// Lenient reading of reply members: a missing member or one of another type counts as absent.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  // The value can be of any JSON type, since callers pass list entries and nested members straight
  // from a reply.
  if (!v.is_object()) return std::nullopt;
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An unsigned integer member; absent, negative or written with a fraction or exponent: 0.
std::uint64_t count_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return 0;
  const auto it = v.find(key);
  // So 12 gives 12, while -1, 12.0 and the text "12" all give 0.
  if (it == v.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

}  // namespace

// The answer to a project made from a backup.
std::string generated_summary(std::string_view fallback_name, const json::Value& reply) {
  const std::string name = text_member(reply, "projectName").value_or(std::string(fallback_name));
  // Both counts are taken from the reply and not worked out from the list of missing members. With
  // 2 matched, 3 total and "ann" missing, the text says "2 of 3 members added" and ends with "Not
  // on this server: ann."
  std::string text = fmt::format("Created project {} from backup. {} of {} members added; no files are checked out.",
                                 name, count_member(reply, "membersMatched"), count_member(reply, "membersTotal"));
  std::vector<std::string> missing;
  if (reply.is_object()) {
    const auto it = reply.find("membersMissing");
    if (it != reply.end() && it->is_array()) {
      for (const auto& member : *it) {
        // Entries that are not texts are skipped without a trace, so fewer names may be shown than
        // the server listed.
        if (member.is_string()) missing.push_back(member.get<std::string>());
      }
    }
  }
  if (!missing.empty()) text += fmt::format(" Not on this server: {}.", fmt::join(missing, ", "));
  return text;
}

std::optional<std::string> backup_lines(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto list = reply.find("backups");
  // An absent list, a wrong type and an empty list all give the same answer, which `backups` turns
  // into its "No backups" message.
  if (list == reply.end() || !list->is_array() || list->empty()) return std::nullopt;
  std::string lines;
  for (const auto& record : *list) {
    // The separator goes before each record but the first, so the text has no trailing line break.
    if (!lines.empty()) lines += '\n';
    const std::string name = text_member(record, "name").value_or("?");
    // Any text under "problem" marks the backup as damaged, even an empty one; the text itself is
    // not shown. The other details are left out for such a record.
    if (text_member(record, "problem")) {
      lines += fmt::format("{} — corrupted or incomplete", name);
    } else {
      lines += fmt::format("{} — {}, {} revisions, {}", name, text_member(record, "projectName").value_or("?"),
                           count_member(record, "revisionCount"), text_member(record, "createdAt").value_or("?"));
    }
  }
  return lines;
}

// One name serves two requests: without a backup the project is created directly, with one the
// server generates it from that backup. The reply becomes the command's data in both cases.
CommandOutput addproject(const Cli&, const commands::Addproject& args, ExecContext& ctx) {
  const std::string name(encoding::trim_space(args.name));
  if (name.empty()) return no_project_name();
  // Must succeed before ctx.api is used below.
  if (auto session = ensure_env_session(ctx); !session) return std::move(session.error());
  const json::Value body{{"name", name}};
  if (!args.backup) {
    auto reply = ctx.api->send_json(Method::Post, "/api/admin/projects", body);
    if (!reply) return api_error_output(reply.error());
    return CommandOutput::success(fmt::format("Created project {}.", name), std::move(*reply), {DataSet::Projects});
  }
  const std::string backup(encoding::trim_space(*args.backup));
  auto reply = ctx.api->send_json(
      Method::Post, fmt::format("/api/admin/backups/{}/generate", api::encode_uri_component(backup)), body);
  if (!reply) return api_error_output(reply.error());
  // Built in its own statement, before the reply is moved into the output. Inside the same call
  // the move could happen first, as argument order is not fixed.
  std::string human = generated_summary(name, *reply);
  return CommandOutput::success(std::move(human), std::move(*reply), {DataSet::Projects});
}

CommandOutput backups(const Cli&, const commands::Backups&, ExecContext& ctx) {
  if (auto session = ensure_env_session(ctx); !session) return std::move(session.error());
  auto reply = ctx.api->send_json(Method::Get, "/api/admin/backups");
  if (!reply) return api_error_output(reply.error());
  // Read before the reply is moved away in either return below.
  auto lines = backup_lines(*reply);
  if (!lines) return CommandOutput::success("No backups on this server.", std::move(*reply));
  std::string human = std::move(*lines);
  return CommandOutput::success(std::move(human), std::move(*reply));
}

CommandOutput backupproject(const Cli&, const commands::Backupproject& args, ExecContext& ctx) {
  const std::string name(encoding::trim_space(args.project));
  if (name.empty()) return no_project_name();
  if (auto session = ensure_env_session(ctx); !session) return std::move(session.error());
  // The request carries the project's id, while the closing message keeps the name as typed, less
  // its outer spaces.
  auto id = resolve_admin_project(ctx, name);
  if (!id) return std::move(id.error());
  auto reply = ctx.api->send_json(Method::Post, "/api/admin/backups", json::Value{{"projectId", *id}});
  if (!reply) return api_error_output(reply.error());
  // Stays in place when the reply names no backup. The server has already accepted the request by
  // then, so an odd reply is not reported as a failure.
  std::string backup = "(unnamed)";
  if (reply->is_object()) {
    // Falls back to the current value, so a "backup" member without a text name leaves the
    // default.
    if (const auto it = reply->find("backup"); it != reply->end()) backup = text_member(*it, "name").value_or(backup);
  }
  return CommandOutput::success(fmt::format("Backed up {} to {}.", name, backup), std::move(*reply),
                                {DataSet::Backups});
}

CommandOutput delproject(const Cli&, const commands::Delproject& args, ExecContext& ctx) {
  const std::string name(encoding::trim_space(args.project));
  if (name.empty()) return no_project_name();
  // Comes before the session and the name lookup, so an unconfirmed deletion sends nothing to the
  // server.
  if (!args.force) {
    return CommandOutput::failure(
        Exit::Usage,
        fmt::format("deleting {} is irreversible and destroys its entire history; re-run with -f to confirm.", name));
  }
  if (auto session = ensure_env_session(ctx); !session) return std::move(session.error());
  auto id = resolve_admin_project(ctx, name);
  if (!id) return std::move(id.error());
  auto reply =
      ctx.api->send_json(Method::Delete, fmt::format("/api/admin/projects/{}", api::encode_uri_component(*id)));
  if (!reply) return api_error_output(reply.error());
  // Reports Users as well as Projects, like the membership commands in admin_users.cpp.
  return CommandOutput::success(fmt::format("Deleted project {}.", name), std::move(*reply),
                                {DataSet::Projects, DataSet::Users});
}

}  // namespace tessary::executor
