// The workspace file commands and the status bridge.
#include "base/encoding.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "status/status_bridge_text.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::desktop::shims {

// Carries out the page's workspace file changes and its status computation. Each handler reads its
// arguments, rejects if they cannot be read and otherwise passes them to the workspace or status
// code. Failures of the file work come back inside a resolved JSON result, not as a rejection.
Answer import_workspace_paths(Call& call) {
  workspace::ImportPayload payload;
  ArgReader r(call.name, call.args);
  r.path_record("payload", payload);
  if (!r) return r.rejection();
  return json_answer(workspace::import_impl(payload).to_json());
}

Answer delete_workspace_files(Call& call) {
  workspace::DeletePayload payload;
  ArgReader r(call.name, call.args);
  r.path_record("payload", payload);
  if (!r) return r.rejection();
  // With a blank folder nothing is attempted: paths "a" and "b" come back with `ok` false and both
  // listed as failed.
  if (encoding::is_blank(payload.folder_path)) {
    return json_answer(workspace::FailedResult{false, std::move(payload.paths)}.to_json());
  }
  return json_answer(workspace::delete_files_impl(payload.folder_path, payload.paths, payload.folders).to_json());
}

Answer set_workspace_writable(Call& call) {
  workspace::SetWritablePayload payload;
  ArgReader r(call.name, call.args);
  r.path_record("payload", payload);
  if (!r) return r.rejection();
  // Same rule as for deleting: no folder, no attempt, and the given paths are the failed ones.
  if (encoding::is_blank(payload.folder_path)) {
    return json_answer(workspace::FailedResult{false, std::move(payload.paths)}.to_json());
  }
  return json_answer(workspace::set_writable_impl(payload.folder_path, payload.paths, payload.writable).to_json());
}

Answer create_workspace_folder(Call& call) {
  workspace::CreateFolderPayload payload;
  ArgReader r(call.name, call.args);
  r.path_record("payload", payload);
  if (!r) return r.rejection();
  return json_answer(workspace::create_folder_impl(payload).to_json());
}

Answer compute_status(Call& call) {
  // A view into the request's arguments, not a copy, so that text must stay in place until the
  // computation has returned.
  std::string_view inputs;
  ArgReader r(call.name, call.args);
  r.raw("inputs", inputs);
  if (!r) return r.rejection();
  // The inputs go to the status bridge as text, and the answer into the request's memory; a
  // reading failure is the argument's refusal.
  auto answer = status_bridge::compute_status_text(inputs, call.args.room_after(inputs), call.args.reusable_text());
  if (!answer) return Answer::reject(invalid_argument_text("inputs", call.name, answer.error()));
  // The answer is JSON text already; `string_answer` would quote it a second time.
  return Answer::resolve(std::move(*answer));
}

}  // namespace tessary::desktop::shims
