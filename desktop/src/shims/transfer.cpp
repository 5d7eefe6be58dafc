// The page's direct transfers: pull_workspace_files and upload_workspace_files.
#include <system_error>

#include "base/encoding.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "shims/progress.hpp"
#include "shims/trust.hpp"
#include "transfer/transfer.hpp"

namespace tessary::desktop::shims {
namespace {

Answer pull_failure(std::string error) {
  transfer::PullResult result;
  result.ok = false;
  result.errors.push_back({"", std::move(error)});
  return json_answer(result.to_json());
}

Answer upload_refused() {
  transfer::UploadResult result;
  result.ok = false;
  return json_answer(result.to_json());
}

}  // namespace

Answer pull_workspace_files(Call& call) {
  transfer::PullPayload payload;
  std::shared_ptr<Channel> channel;
  std::optional<std::string> pin;
  ArgReader r(call.name, call.args);
  // The usual request is read in one pass; anything unusual goes to the record reader, whose
  // refusals are the command's.
  std::optional<transfer::PullPayload> plain;
  if (const auto text = call.args.raw("payload")) {
    plain = transfer::PullPayload::read_plain(*text, call.args.room_after(*text));
  }
  if (plain) {
    payload = std::move(*plain);
  } else {
    r.path_record("payload", payload);
  }
  r.channel("onProgress", call.shell, channel).opt_str("pin", pin);
  if (!r) return r.rejection();
  call.args.release();  // the request text names every file again: it need not outlive its reading

  if (auto blank = transfer::blank_pull_guard(payload.folder_path)) return json_answer(blank->to_json());
  // The folder is made before trust is asked: a refused pull still leaves the workspace there.
  std::error_code ignored;
  std::filesystem::create_directories(payload.folder_path, ignored);

  std::string reference;
  if (payload.archive_url) {
    reference = *payload.archive_url;
  } else if (!payload.files.empty()) {
    reference = payload.files.front().url;
  }
  if (reference.empty()) return pull_failure("server not trusted");
  auto trust = resolve_trust(reference, pin);
  if (!trust) return pull_failure("server not trusted");

  auto result = transfer::pull_files_impl(payload.folder_path, payload.files, payload.headers, payload.writable,
                                          payload.archive_url, *trust, call.shell.hash_cache(),
                                          make_sink(std::move(channel)));
  return Answer::resolve(result.to_text());
}

Answer upload_workspace_files(Call& call) {
  transfer::UploadPayload payload;
  std::shared_ptr<Channel> channel;
  std::optional<std::string> pin;
  ArgReader r(call.name, call.args);
  r.path_record("payload", payload).channel("onProgress", call.shell, channel).opt_str("pin", pin);
  if (!r) return r.rejection();

  if (encoding::is_blank(payload.folder_path) || payload.files.empty()) return upload_refused();
  auto trust = resolve_trust(payload.files.front().url, pin);
  if (!trust) return upload_refused();
  auto result = transfer::upload_files_impl(payload.folder_path, payload.files, payload.headers, *trust,
                                            make_sink(std::move(channel)));
  return json_answer(result.to_json());
}

}  // namespace tessary::desktop::shims
