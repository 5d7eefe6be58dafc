/*
 * Holds the rules behind submit, revert, checkout and rollback: refusals worked out before
 * anything is sent, parsers that turn reply JSON into plain structs, edits to the changelist and
 * manifest, and the texts shown to the user. The edits touch only the objects passed in, so a
 * caller works on a copy and saves it afterwards, as checkout does with its changelist. The
 * parsers do not fail on malformed replies: fields they cannot read keep their defaults, and the
 * caller judges what is left.
 */
#include "executor/changes.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "status/safenames.hpp"

namespace tessary::executor {
namespace {

// A conflict without a reason keeps its parentheses: ("a.txt", "") becomes "a.txt ()".
std::string conflict_list(const std::vector<std::pair<std::string, std::string>>& conflicts) {
  std::vector<std::string> items;
  for (const auto& [path, reason] : conflicts) items.push_back(fmt::format("{} ({})", path, reason));
  return join_list(items);
}

// A reply that is no object, a missing key and a value that is no array all give an empty list, so
// callers cannot tell "absent" from "empty". Elements that are not strings are dropped: ["a", 3,
// "b"] gives a and b.
std::vector<std::string> string_elements(const json::Value& reply, const char* key) {
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
  // The unsigned test comes first because values above the signed 64-bit maximum fit only this
  // branch. The next line takes non-negative numbers stored as signed; -1, 3.0 and "3" all end as
  // nullopt.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // Comparing addresses finds the first item by position. Testing only for an empty result would
    // lose the separator after a leading empty item: {"", "a"} must give ", a".
    if (!out.empty() || &item != &items.front()) out += ", ";
    out += item;
  }
  return out;
}

// ---- submit ---------------------------------------------------------------------------------

std::vector<std::string> unsubmittable_target_hints(
    const std::vector<std::pair<std::string, status::FileStatus>>& entries) {
  std::vector<std::string> hints;
  // A status other than the three below adds no hint, so the result can be shorter than the
  // entries, or empty.
  for (const auto& [path, st] : entries) {
    if (std::holds_alternative<status::Outdated>(st)) {
      hints.push_back(fmt::format("{0} changed on the server since you last synced \u2014 run 'pull {0}' first", path));
    } else if (const auto* other = std::get_if<status::LockedByOther>(&st)) {
      hints.push_back(fmt::format("{} is checked out by {} \u2014 you can't submit it", path, other->holder));
    } else if (const auto* elsewhere = std::get_if<status::LockedByMeElsewhere>(&st)) {
      hints.push_back(fmt::format("{} is checked out by you on {} \u2014 submit from that device or force-unlock it",
                                  path, elsewhere->device_name));
    }
  }
  std::stable_sort(hints.begin(), hints.end());
  return hints;
}

std::optional<std::string> submit_naming_block(const std::vector<std::string>& adds, const status::ServerFiles& server_files) {
  if (adds.empty()) return std::nullopt;
  // Only the names the adds could clash with are folded, not every file of the project.
  safenames::FoldedIndexBuilder builder;
  // The views point into the strings of adds, which must stay unchanged while the builder uses
  // them.
  builder.restrict_to_prefixes_of(std::vector<std::string_view>(adds.begin(), adds.end()));
  for (const auto& [path, file] : server_files) builder.add(path);
  // The adds join the server paths in one index, so that two new files clashing with each other
  // are caught before either reaches the server.
  for (const auto& path : adds) builder.add(path);
  const auto index = std::move(builder).take();
  for (const auto& path : adds) {
    // The name itself is judged before any clash, so a path with both problems reports the first
    // kind. Only one path is reported per call, the earliest in adds.
    auto reason = safenames::unsafe_reason(path);
    if (!reason) reason = safenames::collision_in_index(path, index);
    if (reason) return fmt::format("cannot submit: {} has a naming issue ({}); rename it first.", path, *reason);
  }
  return std::nullopt;
}

std::optional<std::string> submit_stale_block(const std::vector<std::string>& edits, const config::SyncedManifest& manifest,
                                              const status::ServerFiles& server_files) {
  for (const auto& path : edits) {
    const auto base = manifest.find(path);
    const auto server = server_files.find(path);
    // An edit is compared only when both hashes are known. With no synced base, or no server file
    // or hash, there is nothing to call outdated and the path passes. Checkout relies on this
    // check: it leaves the old base on a copy with local work, so base h1 against server h2 is
    // refused here.
    if (base == manifest.end() || !base->second || server == server_files.end() || !server->second.hash) continue;
    if (*base->second != *server->second.hash) return fmt::format("cannot submit: {0} is outdated; run 'pull {0}' first.", path);
  }
  return std::nullopt;
}

std::optional<std::string> submit_base_hash(const std::string& path, const config::SyncedManifest& manifest,
                                            const status::ServerFiles& server_files) {
  // A manifest entry that holds no hash counts like a missing one and falls through to the
  // server's.
  if (const auto base = manifest.find(path); base != manifest.end() && base->second) return hash_text(base->second);
  if (const auto server = server_files.find(path); server != server_files.end()) return hash_text(server->second.hash);
  return std::nullopt;
}

SubmitReply parse_submit_response(const json::Value& reply) {
  SubmitReply out;
  if (!reply.is_object()) return out;
  // A negative, fractional or textual revision leaves the field empty rather than failing the
  // parse.
  if (const auto it = reply.find("revision"); it != reply.end()) out.revision = non_negative_integer(*it);
  out.submitted = string_elements(reply, "submitted");
  out.submitted_folders = string_elements(reply, "submittedFolders");
  if (const auto it = reply.find("conflicts"); it != reply.end() && it->is_array()) {
    for (const auto& c : *it) {
      // A conflict without a string path names no file and is skipped. The contains test must
      // precede the subscript, because subscripting a const JSON object with a missing key is
      // undefined.
      if (!c.is_object() || !c.contains("path") || !c["path"].is_string()) continue;
      const auto reason = c.find("reason");
      out.conflicts.emplace_back(c["path"].get<std::string>(),
                                 reason != c.end() && reason->is_string() ? reason->get<std::string>() : std::string());
    }
  }
  return out;
}

// With revision 12, count 3 and one conflict ("a.txt", "locked") the text is "Submitted revision
// 12: 3 file(s). 1 file(s) could not be submitted: a.txt (locked)."
std::string submit_success_message(std::uint64_t revision, std::size_t count,
                                   const std::vector<std::pair<std::string, std::string>>& conflicts) {
  std::string text = fmt::format("Submitted revision {}: {} file(s).", revision, count);
  if (!conflicts.empty()) {
    text += fmt::format(" {} file(s) could not be submitted: {}.", conflicts.size(), conflict_list(conflicts));
  }
  return text;
}

std::string submit_rejected_message(const std::vector<std::pair<std::string, std::string>>& conflicts) {
  // With nothing to list, the counted form would read "0 conflict(s): .", so a general sentence
  // stands in.
  if (conflicts.empty()) return "submit rejected: no changes were accepted.";
  return fmt::format("submit rejected: {} conflict(s): {}.", conflicts.size(), conflict_list(conflicts));
}

void apply_submit_persistence(config::Changelist& changelist, config::SyncedManifest& manifest,
                              const std::vector<std::string>& submitted, const std::vector<std::string>& submitted_folders,
                              const std::map<std::string, std::string>& uploaded) {
  // Only paths in submitted lose their marks; a conflicting path is left marked and can go into
  // the next submit.
  for (const auto& path : submitted) {
    changelist.add.erase(path);
    changelist.del.erase(path);
  }
  for (const auto& folder : submitted_folders) changelist.del_folders.erase(folder);
  for (const auto& path : submitted) {
    // An accepted path with an uploaded hash gets that hash as its new base, replacing any older
    // one. One without is treated as deleted and leaves the manifest, so uploaded must hold every
    // accepted add and edit, or their bases are lost.
    if (const auto h = uploaded.find(path); h != uploaded.end()) manifest[path].emplace(h->second);
    else manifest.erase(path);
  }
}

CommandOutput submit_upload_failure_output(const FailureMap& failures) {
  std::vector<std::string> items;
  json::Value list = json::Value::array();
  for (const auto& [path, error] : failures) {
    items.push_back(fmt::format("{}: {}", path, error));
    list.push_back(json::Value{{"path", path}, {"error", error}});
  }
  CommandOutput out = CommandOutput::failure(Exit::Failed, "submit failed: could not upload " + join_list(items));
  // The failure factory leaves data null, so the structured list is attached afterwards. It
  // carries the same failures as the text, in the same path order.
  out.data = json::Value{{"failures", std::move(list)}};
  return out;
}

// ---- revert ---------------------------------------------------------------------------------

void apply_revert_unmarks(config::Changelist& changelist, const std::vector<std::string>& unmark,
                          const std::vector<std::string>& bring_back, const FailureMap& failed) {
  for (const auto& path : unmark) changelist.add.erase(path);
  for (const auto& path : bring_back) {
    // A file that could not be restored keeps its own delete mark, so a later revert can still
    // find it.
    if (failed.contains(path)) continue;
    changelist.del.erase(path);
    // The slash test keeps the match on whole path components: folder "art" covers "art" and
    // "art/a.png" but not "artwork/a.png". The size test guards the index. One restored file lifts
    // the mark of the whole folder; its siblings stay marked one by one, since delete records each
    // server file in del as well.
    std::erase_if(changelist.del_folders, [&](const std::string& folder) {
      return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
    });
  }
}

std::string revert_pull_failure_message(const FailureMap& failed) {
  std::vector<std::string> paths;
  for (const auto& [path, error] : failed) paths.push_back(path);
  // All failed paths are named, but only the error of the first in path order is shown. An empty
  // map gives empty parentheses instead of reading begin().
  return fmt::format(
      "revert: failed to restore {} ({}); these paths stay marked in the changelist and any locks on them are kept "
      "\u2014 re-running 'revert' will retry them.",
      join_list(paths), failed.empty() ? std::string() : failed.begin()->second);
}

// ---- checkout -------------------------------------------------------------------------------

std::string checkout_failure_message(const std::string& error, bool released, const std::vector<std::string>& paths) {
  // Checkout passes released as true only when the release call succeeded and its reply held no
  // refusal. Otherwise the paths are named, because the user still holds those locks.
  if (released) {
    return fmt::format("checkout failed: {}; the just-acquired lock(s) were released \u2014 re-running 'checkout' is safe.",
                       error);
  }
  return fmt::format(
      "checkout failed: {}; the lock(s) on {} are still held by you (releasing them also failed) \u2014 re-running "
      "'checkout' is safe.",
      error, join_list(paths));
}

// ---- rollback -------------------------------------------------------------------------------

std::string rollback_success_message(const std::string& target, std::uint64_t requested,
                                     std::optional<std::uint64_t> revision) {
  // The requested revision is the one gone back to; the other is the new one the server made, as
  // in "Rolled back a.txt to revision 4 (now revision 9)."
  if (revision) return fmt::format("Rolled back {} to revision {} (now revision {}).", target, requested, *revision);
  return fmt::format("Rolled back {} to revision {}.", target, requested);
}

std::string rollback_overwrite_refusal(const std::string& target) {
  return fmt::format("refusing to roll back: this would overwrite local changes to {}; pass -f to overwrite.", target);
}

RollbackReply parse_rollback_response(const json::Value& reply) {
  RollbackReply out;
  if (!reply.is_object()) return out;
  const auto ok = reply.find("ok");
  const auto change = reply.find("change");
  const bool has_change = change != reply.end() && change->is_object();
  // When ok is present it alone decides: false refuses even beside a change object, and a
  // non-boolean such as 1 refuses too. Only without ok does the change object count as acceptance.
  out.accepted = ok != reply.end() ? (ok->is_boolean() && ok->get<bool>()) : has_change;
  if (const auto e = reply.find("error"); e != reply.end() && e->is_string()) out.error = e->get<std::string>();
  if (const auto r = reply.find("revision"); r != reply.end()) {
    // Both {"revision": 9} and {"revision": {"revision": 9}} give 9.
    if (r->is_object()) {
      if (const auto inner = r->find("revision"); inner != r->end()) out.revision = non_negative_integer(*inner);
    } else {
      out.revision = non_negative_integer(*r);
    }
  }
  // These fields are filled whether or not the reply was accepted, so callers must look at
  // accepted first.
  if (has_change) {
    if (const auto kind = change->find("change"); kind != change->end() && kind->is_string()) out.change = kind->get<std::string>();
    if (const auto h = change->find("hash"); h != change->end() && h->is_string()) out.hash = h->get<std::string>();
    // An unreadable size becomes 0, the same as a missing one, so 0 does not prove an empty file.
    if (const auto s = change->find("size"); s != change->end()) out.size = non_negative_integer(*s).value_or(0);
  }
  return out;
}

}  // namespace tessary::executor
