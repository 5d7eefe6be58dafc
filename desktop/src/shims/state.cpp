// The workspace registry, client-state records and the device identity.
#include "base/encoding.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "shims/registry.hpp"
#include "state/config.hpp"
#include "state/state_store.hpp"

namespace tessary::desktop::shims {

// The format check stands between parsing and reading the record, so a file from a newer format is
// refused as newer and not for some field that from_json cannot read. Each of the three steps
// hands its own error text to the caller.
std::expected<config::WorkspacesFile, std::string> validate_workspaces_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (auto newer = config::newer_format_error(*doc, "workspaces.json")) return std::unexpected(std::move(*newer));
  return config::WorkspacesFile::from_json(*doc);
}

// The page gets the registry as it was read and written out again in compact form, not the file's
// own bytes.
Answer workspaces_load(Call&) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  auto registry = config::WorkspacesFile::load(*dirs);
  if (!registry) return Answer::reject(registry.error());
  return string_answer(registry->to_compact());
}

Answer workspaces_save(Call& call) {
  std::string value;
  ArgReader r(call.name, call.args);
  r.str("value", value);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  // The page's text is checked before the lock is taken, so a refused registry leaves the file
  // alone.
  auto registry = validate_workspaces_json(value);
  if (!registry) return Answer::reject(registry.error());

  // A registry of a newer format holds links this program cannot read back: never replace it.
  const auto path = dirs->file("workspaces.json");
  // Held until the function returns, so the format check below and the save are one step for every
  // writer that takes this lock.
  auto lock = state_store::lock_path(path);
  auto existing = state_store::read_file(path);
  if (existing && *existing) {
    if (auto doc = json::parse(**existing)) {
      if (auto newer = config::newer_format_error(*doc, "workspaces.json")) return Answer::reject(*newer);
    }
  }
  // What is saved is the record read from the page's text, not the text itself.
  if (auto saved = registry->save(*dirs); !saved) return Answer::reject(saved.error());
  return Answer::null();
}

Answer load_client_state(Call& call) {
  std::string key;
  ArgReader r(call.name, call.args);
  r.str("key", key);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  auto text = state_store::read_file(state_store::state_file_path(*dirs, key));
  if (!text) return Answer::reject(text.error());
  // A key with no stored record is a normal case and answers null; only a failed read rejects.
  if (!*text) return Answer::null();
  // The answer is a JSON string, which must be UTF-8. Bad bytes are refused here, because string
  // data with replaced characters would no longer be the record that was saved.
  if (!encoding::is_utf8(**text)) return Answer::reject("stream did not contain valid UTF-8");
  return string_answer(**text);
}

Answer save_client_state(Call& call) {
  std::string key, value;
  ArgReader r(call.name, call.args);
  r.str("key", key).str("value", value);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  // The executor writes the same changelist and manifest records: one writer of a key at a time.
  const auto path = state_store::state_file_path(*dirs, key);
  // The lock must outlive the write, so it is a named local that is released on return.
  auto lock = state_store::lock_path(path);
  if (auto ok = state_store::write_atomic(path, value); !ok) return Answer::reject(ok.error());
  return Answer::null();
}

// Both fallbacks are optional and are passed on as they came. The command may write as well as
// read, since load_or_create makes an identity when there is none.
Answer get_device_identity(Call& call) {
  std::optional<std::string> fallback_id, fallback_name;
  ArgReader r(call.name, call.args);
  r.opt_str("fallbackId", fallback_id).opt_str("fallbackName", fallback_name);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  auto identity = config::DeviceIdentity::load_or_create(*dirs, fallback_id, fallback_name);
  if (!identity) return Answer::reject(identity.error());
  json::Ordered out;
  out["deviceId"] = identity->device_id;
  out["deviceName"] = identity->device_name;
  return json_answer(out);
}

}  // namespace tessary::desktop::shims
