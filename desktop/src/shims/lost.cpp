// The answer of a command whose work was lost (its handler threw): each command's own failure
// form, built from whatever of its arguments can still be read. Never an empty success.
#include <fmt/format.h>

#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "transfer/transfer.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::desktop::shims {

// Builds the answer for a handler that threw, in the shape the page expects from that command.
// Commands that fail by rejecting share one rejection; the others resolve with `ok` false. Where
// the result names paths, the arguments are read again without checking the reader, so what cannot
// be read is simply left out.
Answer lost_rejection(Call&) { return Answer::reject(kLostWork); }

Answer lost_tree(Call& call) {
  std::string folder_path;
  // An unreadable argument leaves the path empty, and the message then ends after the colon.
  ArgReader(call.name, call.args).str("folderPath", folder_path);
  json::Ordered out;
  out["ok"] = false;
  out["error"] = fmt::format("Folder could not be read: {}", folder_path);
  return json_answer(out);
}

Answer lost_import(Call&) {
  workspace::ImportOutcome outcome;
  outcome.ok = false;
  outcome.errors.push_back({"(import)", std::string(kLostWork)});
  return json_answer(outcome.to_json());
}

Answer lost_delete(Call& call) {
  workspace::DeletePayload payload;
  ArgReader(call.name, call.args).record("payload", payload);
  workspace::FailedResult result{false, std::move(payload.paths)};
  // Folders join the files in one list: path "a" and folder "d" give "a", "d". Some may have been
  // deleted before the throw, but nothing here tells which, so all are listed.
  for (auto& folder : payload.folders) result.failed.push_back(std::move(folder));
  return json_answer(result.to_json());
}

Answer lost_writable(Call& call) {
  workspace::SetWritablePayload payload;
  ArgReader(call.name, call.args).record("payload", payload);
  return json_answer(workspace::FailedResult{false, std::move(payload.paths)}.to_json());
}

Answer lost_create_folder(Call&) {
  return json_answer(
      workspace::CreateFolderResult{false, fmt::format("The folder could not be created ({}).", kLostWork)}.to_json());
}

Answer lost_pull(Call&) {
  transfer::PullResult result;
  result.ok = false;
  result.errors.push_back({"", std::string(kLostWork)});
  return json_answer(result.to_json());
}

Answer lost_upload(Call& call) {
  transfer::UploadPayload payload;
  ArgReader(call.name, call.args).record("payload", payload);
  transfer::UploadResult result;
  result.ok = false;
  // Every file gets its own failed outcome with the same error, so two files give two results.
  for (auto& file : payload.files) {
    transfer::UploadOutcome outcome;
    outcome.path = std::move(file.path);
    outcome.error = std::string(kLostWork);
    result.results.push_back(std::move(outcome));
  }
  return json_answer(result.to_json());
}

}  // namespace tessary::desktop::shims
