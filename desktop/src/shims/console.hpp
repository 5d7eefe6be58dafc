#pragma once
// Running one line of the command language as the page's signed-in user.
#include <expected>
#include <optional>
#include <string>

#include "base/jsonio.hpp"
#include "executor/executor.hpp"
#include "transfer/transfer.hpp"

namespace tessary::desktop::shims {

// The page's connection facts for one run.
struct ConsoleCtx {
  std::string server;  // with its scheme; a text without one is an https address
  std::string token;
  std::string username;
  std::string device_id;
  std::string device_name;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> workspace_path;

  // An object by its keys, or an array of the eight values in this order.
  static std::expected<ConsoleCtx, std::string> from_json(const json::Value& v);
};

// Saves the page's session into session.json, resolves trust for the server ("NO_PIN" when nothing
// is on record) and builds the executor's context around a client carrying the page's token and
// project. The session is written even when a later step fails.
std::expected<executor::ExecContext, std::string> build_exec_context(ConsoleCtx ctx,
                                                                     std::optional<transfer::ProgressSink> sink);

}  // namespace tessary::desktop::shims
