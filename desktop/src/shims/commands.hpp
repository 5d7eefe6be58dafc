#pragma once
// The 27 native commands of the page. Each handler reads its arguments (ArgReader), does its
// work on the calling thread and returns its one answer; the dispatcher delivers it.
#include <string_view>

#include "args.hpp"
#include "request.hpp"

namespace tessary::desktop::shims {

struct Call {
  ShellContext& shell;
  ArgMap& args;
  std::string_view name;
};

using Handler = Answer (*)(Call&);

// Answered at once, on the shell's main thread.
Answer save_secret(Call& call);
Answer load_secret(Call& call);
Answer delete_secret(Call& call);
Answer get_device_name(Call& call);

// Tasks.
Answer run_console_command(Call& call);
Answer run_command_structured(Call& call);
Answer pinned_fetch(Call& call);
Answer fetch_server_certificate(Call& call);
Answer trust_probe_ca(Call& call);
Answer pins_all(Call& call);
Answer pins_set(Call& call);
Answer pins_remove(Call& call);
Answer trust_policy_get(Call& call);
Answer trust_policy_set(Call& call);
Answer workspaces_load(Call& call);
Answer workspaces_save(Call& call);
Answer read_workspace_tree(Call& call);
Answer import_workspace_paths(Call& call);
Answer delete_workspace_files(Call& call);
Answer set_workspace_writable(Call& call);
Answer create_workspace_folder(Call& call);
Answer compute_status(Call& call);
Answer pull_workspace_files(Call& call);
Answer upload_workspace_files(Call& call);
Answer load_client_state(Call& call);
Answer save_client_state(Call& call);
Answer get_device_identity(Call& call);

// The answers of a handler whose work was lost (it threw): each command's usual failure form.
Answer lost_rejection(Call& call);  // the rejecting commands
Answer lost_tree(Call& call);
Answer lost_import(Call& call);
Answer lost_delete(Call& call);
Answer lost_writable(Call& call);
Answer lost_create_folder(Call& call);
Answer lost_pull(Call& call);
Answer lost_upload(Call& call);

}  // namespace tessary::desktop::shims
