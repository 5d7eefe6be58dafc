#pragma once
// The command executor: runs one parsed command line against the server and the workspace and
// answers with exactly one CommandOutput. Nothing here throws or ends the process: every failure,
// refusal and server error comes back as an output with `ok` false and a non-zero code.
//
//   auto cli = commands::parse_line("projects");
//   executor::ExecContext ctx(*config::TessaryDirs::resolve());
//   executor::CommandOutput out = executor::run(std::move(*cli), ctx);  // blocks this thread
//
// `run` blocks the calling thread; a context serves one command at a time. Several runs with
// separate contexts may proceed at once: they share only the state files and the HTTP client
// cache. The context's stop token ends a run between steps; what it finished stays recorded.
//
// Adding a command family: every body is declared in bodies.hpp beside the name of the file that
// defines it (executor/<family>.cpp; the build's glob finds every file of this folder). A family
// not built yet has that file holding stubs that answer "internal error: not implemented": replace
// the stubs with the bodies, and add more files freely for the family's own helpers. A new command
// of the grammar adds its body to bodies.hpp and one line to the dispatch in executor.cpp (the
// build fails until it does). Shared first steps (environment, session, project) are in
// session.hpp; the output builders and the error mapping are below.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "base/jsonio.hpp"
#include "grammar/commands.hpp"
#include "state/config.hpp"
#include "transfer/transfer.hpp"

namespace tessary::executor {

// ---- results --------------------------------------------------------------------------------

// Exit codes: the one convention of every command.
enum class Exit : std::int32_t {
  Ok = 0,
  Failed = 1,      // the operation failed or was refused; server errors with a status
  Usage = 2,       // a required argument missing or malformed
  Auth = 3,        // not signed in, unauthorised, no password to remember
  Connection = 4,  // connection, server identity, client version, trust that cannot be saved
  Project = 5,     // the project or the workspace cannot be resolved
};

// The data sets a command changed; the caller reloads them after a success.
enum class DataSet { Files, Locks, Users, Projects, Backups };

// "files", "locks", "users", "projects", "backups".
std::string_view name_of(DataSet set);

struct CommandOutput {
  std::string human;             // for a person; no trailing line feed
  std::vector<DataSet> changed;  // in the order the command names them
  json::Value data;              // null when none; objects keep their keys in byte order
  std::int32_t code = 0;
  bool ok = true;                // exactly when code is 0

  // The changed sets as their names.
  std::vector<std::string> changed_names() const;

  static CommandOutput success(std::string human, json::Value data = nullptr, std::vector<DataSet> changed = {});
  // A failure: no changed sets, null data.
  static CommandOutput failure(Exit code, std::string human);
  // A broken internal invariant, answered instead of ending the process.
  static CommandOutput internal_error(std::string_view what);
};

// The one mapping of a server error to an exit code and text: Connection, Identity and
// Incompatible give 4, Unauthorized 3, Server 1; the text is the error's own display.
std::pair<std::int32_t, std::string> map_api_error(const api::ApiError& error);
CommandOutput api_error_output(const api::ApiError& error);

// ---- the context ----------------------------------------------------------------------------

// Where the executor reads its environment variables (TESSARY_SERVER, TESSARY_USER,
// TESSARY_PASSWORD, TESSARY_CURRENT_PASSWORD) and its current folder. The process's by default;
// tests and embedders give their own, so parallel runs never touch the process environment.
class ExecEnv {
 public:
  using VarReader = std::function<std::optional<std::string>(std::string_view name)>;
  using DirReader = std::function<std::filesystem::path()>;

  // The process's environment and current directory, read at each call.
  static ExecEnv process();
  // Exactly these variables (every other one unset) and this current folder.
  static ExecEnv fixed(std::map<std::string, std::string, std::less<>> vars, std::filesystem::path current_dir);

  // The value when set and valid UTF-8 (a set but empty variable gives the empty text), else none.
  std::optional<std::string> var(std::string_view name) const;
  // The current folder; the empty path when it cannot be read.
  std::filesystem::path current_dir() const;

 private:
  ExecEnv(VarReader vars, DirReader dir) : vars_(std::move(vars)), dir_(std::move(dir)) {}
  VarReader vars_;
  DirReader dir_;
};

struct ProjectRef {
  std::string id;
  std::string name;
  bool operator==(const ProjectRef&) const = default;
};

// One invocation's context, built by the caller and borrowed by `run` for the whole run. The
// changes a command makes to `api`, `me`, `project` and `workspace_path` stay visible after it.
struct ExecContext {
  explicit ExecContext(config::TessaryDirs dirs, ExecEnv env = ExecEnv::process())
      : dirs(std::move(dirs)), env(std::move(env)) {}

  config::TessaryDirs dirs;
  std::optional<api::ApiClient> api;         // set by the caller or by the session step
  std::optional<config::DeviceIdentity> me;  // this device
  std::optional<ProjectRef> project;         // the active project
  std::optional<std::filesystem::path> workspace_path;
  std::optional<transfer::ProgressSink> progress;
  bool interactive = false;
  ExecEnv env;
  std::stop_token stop;
};

// ---- the entry ------------------------------------------------------------------------------

// Runs one command line to its one result. Never throws.
CommandOutput run(commands::Cli cli, ExecContext& ctx);

}  // namespace tessary::executor
