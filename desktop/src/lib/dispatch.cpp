/*
 * Routes a page call by name to its handler and sees that the call is answered. dispatch_command
 * finds the name in a fixed table, moves the responder into a Reply, and runs the handler on the
 * calling thread or as a pool job. Both ways pass through run(), which turns an exception into an
 * answer. Pool jobs hold the shell by reference, so it must outlive them.
 */
#include "dispatch.hpp"

#include <array>
#include <atomic>

#include "args.hpp"
#include "base/spare_memory.hpp"
#include "pool.hpp"
#include "shims/commands.hpp"

namespace tessary::desktop {
namespace {

// run makes the normal answer. lost receives the same Call and makes the answer when run threw, so
// a command can report a failure in its own form.
struct Command {
  std::string_view name;
  bool synchronous;
  shims::Handler run;
  shims::Handler lost;
};

using namespace shims;

constexpr std::array<Command, 27> kCommands{{
    {"save_secret", true, save_secret, lost_rejection},
    {"load_secret", true, load_secret, lost_rejection},
    {"delete_secret", true, delete_secret, lost_rejection},
    {"get_device_name", true, get_device_name, lost_rejection},
    {"run_console_command", false, run_console_command, lost_rejection},
    {"run_command_structured", false, run_command_structured, lost_rejection},
    {"pinned_fetch", false, pinned_fetch, lost_rejection},
    {"fetch_server_certificate", false, fetch_server_certificate, lost_rejection},
    {"trust_probe_ca", false, trust_probe_ca, lost_rejection},
    {"pins_all", false, pins_all, lost_rejection},
    {"pins_set", false, pins_set, lost_rejection},
    {"pins_remove", false, pins_remove, lost_rejection},
    {"trust_policy_get", false, trust_policy_get, lost_rejection},
    {"trust_policy_set", false, trust_policy_set, lost_rejection},
    {"workspaces_load", false, workspaces_load, lost_rejection},
    {"workspaces_save", false, workspaces_save, lost_rejection},
    {"read_workspace_tree", false, read_workspace_tree, lost_tree},
    {"import_workspace_paths", false, import_workspace_paths, lost_import},
    {"delete_workspace_files", false, delete_workspace_files, lost_delete},
    {"set_workspace_writable", false, set_workspace_writable, lost_writable},
    {"create_workspace_folder", false, create_workspace_folder, lost_create_folder},
    {"compute_status", false, compute_status, lost_rejection},
    {"pull_workspace_files", false, pull_workspace_files, lost_pull},
    {"upload_workspace_files", false, upload_workspace_files, lost_upload},
    {"load_client_state", false, load_client_state, lost_rejection},
    {"save_client_state", false, save_client_state, lost_rejection},
    {"get_device_identity", false, get_device_identity, lost_rejection},
}};

// The command whose working memory is by far the largest and is not needed again soon: once it
// has answered, what it freed goes back to the system. (A status answer's memory is not given
// back: the page asks for the next one soon, and it would only be taken again.)
constexpr std::string_view kLargestCommand = "pull_workspace_files";

// Lengths of the shortest and longest names in kCommands: pins_all has 8 characters,
// fetch_server_certificate 24. A new command outside this range is not found until the bounds are
// widened.
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 24;

const Command* find(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

std::atomic<testing::FaultHook> g_fault_hook{nullptr};

// Runs one command to its answer; never throws.
Answer run(ShellContext& shell, const Command& command, std::string args_text) noexcept {
  // Two layers: the inner one has parsed arguments to offer to lost, while the outer one covers a
  // parse that throws or a lost handler that throws itself.
  try {
    ArgMap args = ArgMap::parse(std::move(args_text));
    shims::Call call{shell, args, command.name};
    try {
      if (auto hook = g_fault_hook.load()) hook(command.name);
      return command.run(call);
    } catch (...) {
      return command.lost(call);
    }
  } catch (...) {
    return Answer::reject(kLostWork);
  }
}

}  // namespace

bool is_command(std::string_view name) { return find(name) != nullptr; }

bool is_synchronous(std::string_view name) {
  const Command* c = find(name);
  return c != nullptr && c->synchronous;
}

bool dispatch_command(ShellContext& shell, Request&& request) {
  const Command* command = find(request.name);
  // Nothing has been moved out of the request yet, so the caller can still use its responder to
  // reject.
  if (command == nullptr) return false;
  Reply reply(std::move(request.responder));
  if (command->synchronous) {
    reply.send(run(shell, *command, std::move(request.args)));
    return true;
  }
  // command points into the static table and stays valid. The job owns the Reply, so a job
  // destroyed without running still rejects through the Reply's destructor.
  shell.pool().submit([&shell, command, args = std::move(request.args), reply = std::move(reply)]() mutable {
    reply.send(run(shell, *command, std::move(args)));
    // Comes after send so that the page does not wait for it.
    if (command->name == kLargestCommand) tessary::release_spare_memory();
  });
  return true;
}

namespace testing {
void set_fault_hook(FaultHook hook) { g_fault_hook.store(hook); }
}  // namespace testing

}  // namespace tessary::desktop
