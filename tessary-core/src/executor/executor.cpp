/*
 * Runs one parsed command and turns whatever happens into a CommandOutput. Control enters at run,
 * which checks for a stop request and lets Dispatch pick the body matching the command held in the
 * variant; the body's result, or an exception it throws, comes back as output with an exit code.
 * The result factories and the API error mapping keep codes and texts uniform across bodies.
 * ExecEnv answers questions about variables and the current directory from either the real process
 * or fixed values.
 */
#include "executor/executor.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "executor/bodies.hpp"

namespace tessary::executor {

// ---- results --------------------------------------------------------------------------------

std::string_view name_of(DataSet set) {
  switch (set) {
    case DataSet::Files: return "files";
    case DataSet::Locks: return "locks";
    case DataSet::Users: return "users";
    case DataSet::Projects: return "projects";
    case DataSet::Backups: return "backups";
  }
  // Reached only by a value outside the listed enumerators; a new data set needs its own case, or
  // it would be announced as "files".
  return "files";
}

std::vector<std::string> CommandOutput::changed_names() const {
  std::vector<std::string> names;
  names.reserve(changed.size());
  // Order and duplicates are kept as the body gave them.
  for (DataSet set : changed) names.emplace_back(name_of(set));
  return names;
}

CommandOutput CommandOutput::success(std::string human, json::Value data, std::vector<DataSet> changed) {
  // The braces are positional and take changed before data, the reverse of the parameter order.
  return CommandOutput{std::move(human), std::move(changed), std::move(data), 0, true};
}

CommandOutput CommandOutput::failure(Exit code, std::string human) {
  const auto value = static_cast<std::int32_t>(code);
  // The ok flag follows from the code instead of being fixed to false, so the two cannot disagree.
  // A failure carries no data and announces no changed sets.
  return CommandOutput{std::move(human), {}, nullptr, value, value == 0};
}

CommandOutput CommandOutput::internal_error(std::string_view what) {
  return failure(Exit::Failed, fmt::format("internal error: {}", what));
}

std::pair<std::int32_t, std::string> map_api_error(const api::ApiError& error) {
  using Kind = api::ApiError::Kind;
  // Starting from Failed gives a kind that the switch does not list a plain failure code.
  Exit code = Exit::Failed;
  switch (error.kind) {
    case Kind::Connection:
    case Kind::Identity:
    // Identity and version mismatches share the exit code of an unreachable server; only the text
    // tells them apart.
    case Kind::Incompatible: code = Exit::Connection; break;
    case Kind::Unauthorized: code = Exit::Auth; break;
    case Kind::Server: code = Exit::Failed; break;
  }
  return {static_cast<std::int32_t>(code), error.display()};
}

CommandOutput api_error_output(const api::ApiError& error) {
  auto [code, text] = map_api_error(error);
  return CommandOutput{std::move(text), {}, nullptr, code, false};
}

// ---- the environment seam -------------------------------------------------------------------

ExecEnv ExecEnv::process() {
  return ExecEnv(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the
        // temporary copy. The value is copied too, since a later change to the environment may
        // invalidate the pointer.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::filesystem::path {
        std::error_code ec;
        // The error_code overload reports failure without throwing, for example when the current
        // directory has been removed; the caller then gets an empty path.
        auto dir = std::filesystem::current_path(ec);
        return ec ? std::filesystem::path() : dir;
      });
}

ExecEnv ExecEnv::fixed(std::map<std::string, std::string, std::less<>> vars, std::filesystem::path current_dir) {
  return ExecEnv(
      [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        // The map's transparent comparator lets the string_view be looked up without building a
        // string. The lambda owns the map, so answers do not depend on the caller's copy.
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      [dir = std::move(current_dir)] { return dir; });
}

std::optional<std::string> ExecEnv::var(std::string_view name) const {
  auto value = vars_ ? vars_(name) : std::nullopt;
  // A value that is not valid UTF-8 is reported as unset, whichever source it came from, so
  // callers can rely on the encoding but cannot tell the two cases apart.
  if (!value || !encoding::is_utf8(*value)) return std::nullopt;
  return value;
}

// Without a directory function the answer is an empty path, the same as when the process lookup
// fails.
std::filesystem::path ExecEnv::current_dir() const { return dir_ ? dir_() : std::filesystem::path(); }

// ---- dispatch -------------------------------------------------------------------------------

namespace {

// Every command to its body; a command without one here fails to compile.
struct Dispatch {
  // Both are references, so a Dispatch must not outlive the run call that builds it.
  const Cli& cli;
  ExecContext& ctx;

  CommandOutput operator()(const commands::Login& a) const { return login(cli, a, ctx); }
  CommandOutput operator()(const commands::Logout& a) const { return logout(cli, a, ctx); }
  CommandOutput operator()(const commands::Trust& a) const { return trust(cli, a, ctx); }
  CommandOutput operator()(const commands::Forget& a) const { return forget(cli, a, ctx); }
  CommandOutput operator()(const commands::TrustPolicy& a) const { return trust_policy(cli, a, ctx); }
  CommandOutput operator()(const commands::Whoami& a) const { return whoami(cli, a, ctx); }
  CommandOutput operator()(const commands::Projects& a) const { return projects(cli, a, ctx); }
  CommandOutput operator()(const commands::Link& a) const { return link(cli, a, ctx); }
  CommandOutput operator()(const commands::Use& a) const { return use_project(cli, a, ctx); }
  CommandOutput operator()(const commands::Status& a) const { return status(cli, a, ctx); }
  CommandOutput operator()(const commands::Locks& a) const { return locks(cli, a, ctx); }
  CommandOutput operator()(const commands::Checkout& a) const { return checkout(cli, a, ctx); }
  CommandOutput operator()(const commands::Add& a) const { return add(cli, a, ctx); }
  CommandOutput operator()(const commands::Delete& a) const { return delete_files(cli, a, ctx); }
  CommandOutput operator()(const commands::Revert& a) const { return revert(cli, a, ctx); }
  CommandOutput operator()(const commands::Submit& a) const { return submit(cli, a, ctx); }
  CommandOutput operator()(const commands::Pull& a) const { return pull(cli, a, ctx); }
  CommandOutput operator()(const commands::Rollback& a) const { return rollback(cli, a, ctx); }
  CommandOutput operator()(const commands::Unlock& a) const { return unlock(cli, a, ctx); }
  CommandOutput operator()(const commands::Addproject& a) const { return addproject(cli, a, ctx); }
  CommandOutput operator()(const commands::Backups& a) const { return backups(cli, a, ctx); }
  CommandOutput operator()(const commands::Backupproject& a) const { return backupproject(cli, a, ctx); }
  CommandOutput operator()(const commands::Delproject& a) const { return delproject(cli, a, ctx); }
  CommandOutput operator()(const commands::Adduser& a) const { return adduser(cli, a, ctx); }
  CommandOutput operator()(const commands::Deluser& a) const { return deluser(cli, a, ctx); }
  CommandOutput operator()(const commands::Password& a) const { return password(cli, a, ctx); }
  CommandOutput operator()(const commands::Setrole& a) const { return setrole(cli, a, ctx); }
  CommandOutput operator()(const commands::Assignmember& a) const { return assignmember(cli, a, ctx); }
  CommandOutput operator()(const commands::Removemember& a) const { return removemember(cli, a, ctx); }
};

}  // namespace

// The command is taken by value, so the references handed to the body stay valid until it returns.
CommandOutput run(commands::Cli cli, ExecContext& ctx) {
  // The stop request is read once here, before any body starts, so a cancelled command has changed
  // nothing. A stop that arrives later is not noticed by this function.
  if (ctx.stop.stop_requested()) return CommandOutput::failure(Exit::Failed, "cancelled.");
  // The desktop runs commands inside its own process: a stray exception from a third-party call
  // becomes this command's failure, never the end of the process.
  try {
    CommandOutput out = std::visit(Dispatch{cli, ctx}, cli.cmd);
    // The exit code has the last word: whatever ok a body set is overwritten, so code 0 means ok
    // and any other code does not.
    out.ok = out.code == 0;
    return out;
  } catch (const std::exception& e) {
    return CommandOutput::internal_error(e.what());
  } catch (...) {
    // Catches thrown values not derived from std::exception, which offer no text to show.
    return CommandOutput::internal_error("unexpected failure");
  }
}

}  // namespace tessary::executor
