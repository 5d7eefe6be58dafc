/*
 * Decides one status per path from the server, local, lock and changelist tables, and builds the
 * server table from a depot tree. `CandidateWalk` merges the sorted sources into candidates in
 * ascending path order, and `Decider` maps each to a status, to nothing, or to a pending collision
 * check. `compute_statuses` settles the pending ones in a second pass, against a folded index of
 * server and local paths. `flatten_children` and `keep_unseen_files` prepare its inputs and have
 * to run before it.
 */
#include "status/status.hpp"

#include <algorithm>
#include <array>

#include "status/safenames.hpp"
#include "workspace/paths.hpp"

namespace tessary::status {

namespace {

// A JSON integer from 0 to 2^64 - 1; anything else (negative, fraction, exponent) is absent.
std::optional<std::uint64_t> unsigned_member(const json::Value& node, std::string_view key) {
  const auto it = node.find(key);
  if (it == node.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Walks the four sorted key sets together, yielding each path once with its entry in each, and the
// path's synced hash (the base hashes are not candidates of their own).
class CandidateWalk {
 public:
  explicit CandidateWalk(const StatusInputs& in)
      : server_(in.server_files.begin()), server_end_(in.server_files.end()),
        local_(in.local_files.begin()), local_end_(in.local_files.end()),
        lock_(in.locks.begin()), lock_end_(in.locks.end()),
        del_(in.changelist.del.begin()), del_end_(in.changelist.del.end()),
        base_(in.base_hashes.begin()), base_end_(in.base_hashes.end()) {}

  struct Candidate {
    const std::string* path = nullptr;
    const ServerFile* server = nullptr;
    const LocalFile* local = nullptr;
    const api::LockInfo* lock = nullptr;
    bool deleted = false;
    bool synced = false;                           // the path has a base hash entry
    // Null means no entry at all, while a pointer to an empty optional means an entry without a
    // hash; `changed_status` treats both alike.
    const std::optional<ContentHash>* base = nullptr;  // its value
  };

  // Takes the smallest key under the four cursors and moves every cursor that stands on it, which
  // relies on all sources being in byte order. With the server at "b" and local files "a" and "b",
  // the first call yields "a" with only `local` set and the second yields "b" with both.
  std::optional<Candidate> next() {
    const std::string* least = nullptr;
    auto consider = [&](const std::string& key) {
      if (!least || key < *least) least = &key;
    };
    if (server_ != server_end_) consider(server_->first);
    if (local_ != local_end_) consider(local_->first);
    if (lock_ != lock_end_) consider(lock_->first);
    if (del_ != del_end_) consider(*del_);
    if (!least) return std::nullopt;

    Candidate c;
    c.path = least;
    const std::string_view path = *least;
    if (server_ != server_end_ && server_->first == path) c.server = &(server_++)->second;
    if (local_ != local_end_ && local_->first == path) c.local = &(local_++)->second;
    if (lock_ != lock_end_ && lock_->first == path) c.lock = &(lock_++)->second;
    if (del_ != del_end_ && *del_ == path) {
      c.deleted = true;
      ++del_;
    }
    while (base_ != base_end_ && base_->first < path) ++base_;
    // A match leaves the base cursor in place; the next path is greater, so the skip above passes
    // the entry then.
    if (base_ != base_end_ && base_->first == path) {
      c.synced = true;
      c.base = &base_->second;
    }
    return c;
  }

 private:
  ServerFiles::const_iterator server_, server_end_;
  LocalFiles::const_iterator local_, local_end_;
  Locks::const_iterator lock_, lock_end_;
  std::set<std::string>::const_iterator del_, del_end_;
  config::SyncedManifest::const_iterator base_, base_end_;
};

// What the first pass decides for one path. A local-only file with a portable name still needs the
// collision check, which waits until every such path is known.
struct AwaitingCollisionCheck {
  bool marked_for_add = false;
};
using Decision = std::variant<std::monostate, FileStatus, AwaitingCollisionCheck>;

class Decider {
 public:
  // The user's name is lower-cased once here, because `lock_status` compares it with every holder
  // it meets. `in` is kept by reference and must outlive the decider.
  explicit Decider(const StatusInputs& in) : in_(in), me_folded_(safenames::unicode_lower(in.user_name)) {}

  Decision decide(const CandidateWalk::Candidate& c) const {
    if (c.deleted) return MarkedForDelete{};
    // Synced before, still on the server, gone locally: whatever else applies.
    if (c.synced && c.server && !c.local) return MarkedForDelete{};
    if (c.lock) return lock_status(c);
    if (!c.server) return local_only_status(c);
    return changed_status(c);
  }

 private:
  FileStatus lock_status(const CandidateWalk::Candidate& c) const {
    const api::LockInfo& lock = *c.lock;
    if (safenames::unicode_lower(lock.username) != me_folded_) return LockedByOther{lock.username};
    if (lock.device_id != in_.device_id) return LockedByMeElsewhere{lock.device_name};
    // Without a local hash nothing is reported as modified. With one, a path the server lacks, or
    // has without a hash, counts as modified, as does a different hash.
    const bool modified = c.local && c.local->hash && (!c.server || !c.server->hash || *c.server->hash != *c.local->hash);
    return CheckedOutByMe{modified};
  }

  Decision local_only_status(const CandidateWalk::Candidate& c) const {
    // The ignore rules come first, so an ignored file gets no status here even when it is in the
    // changelist's `add` set.
    if (!c.local || in_.ignore_rules.is_ignored(*c.path)) return std::monostate{};
    if (auto reason = safenames::unsafe_reason(*c.path)) return NamingIssue{std::move(*reason)};
    return AwaitingCollisionCheck{in_.changelist.add.contains(*c.path)};
  }

  // Compares three hashes. With base A, local A and server B the file is outdated without changes;
  // with base A, local C and server B it is outdated with changes; with base A, local C and server
  // A it is modified. Without a base hash nothing shows which side moved, so a difference counts
  // as modified.
  Decision changed_status(const CandidateWalk::Candidate& c) const {
    const ServerFile& server = *c.server;
    if (!c.local || !c.local->hash || !server.hash || *server.hash == *c.local->hash) return std::monostate{};
    if (!c.base || !*c.base) return Modified{};
    const ContentHash& base = **c.base;
    if (base == *c.local->hash) return Outdated{false, server.head_revision};
    if (base != *server.hash) return Outdated{true, server.head_revision};
    return Modified{};
  }

  const StatusInputs& in_;
  const std::string me_folded_;
};

// The folded index over the server paths and then the local paths, limited to the prefixes of the
// paths that are asked about.
safenames::FoldedIndex index_for(const StatusInputs& in, const std::vector<std::string_view>& asked) {
  safenames::FoldedIndexBuilder builder;
  builder.restrict_to_prefixes_of(asked);
  for (const auto& [path, _] : in.server_files) builder.add(path);
  for (const auto& [path, _] : in.local_files) builder.add(path);
  return std::move(builder).take();
}

}  // namespace

StatusResult compute_statuses(const StatusInputs& inputs) {
  StatusResult result;
  const Decider decider(inputs);
  CandidateWalk walk(inputs);
  std::vector<std::pair<const std::string*, AwaitingCollisionCheck>> awaiting;
  while (auto c = walk.next()) {
    Decision d = decider.decide(*c);
    if (auto* s = std::get_if<FileStatus>(&d)) {
      // The condition repeats the vanished rule of `decide`, whose result alone does not show why
      // the path is marked. A path in the `del` set gets the same status but is not listed here.
      if (c->synced && c->server && !c->local && !c->deleted) result.vanished.push_back(*c->path);
      result.statuses.emplace_hint(result.statuses.end(), *c->path, std::move(*s));
    } else if (auto* a = std::get_if<AwaitingCollisionCheck>(&d)) {
      awaiting.emplace_back(c->path, *a);
    }
  }
  if (awaiting.empty()) return result;

  std::vector<std::string_view> asked;
  asked.reserve(awaiting.size());
  for (const auto& [path, _] : awaiting) asked.emplace_back(*path);
  const safenames::FoldedIndex index = index_for(inputs, asked);
  for (const auto& [path, check] : awaiting) {
    // A clash outranks the add mark: "Foo.txt" marked for add while the server has "foo.txt" ends
    // as a naming issue.
    FileStatus s = NotAdded{};
    if (auto clash = safenames::collision_in_index(*path, index)) {
      s = NamingIssue{std::move(*clash)};
    } else if (check.marked_for_add) {
      s = MarkedForAdd{};
    }
    // These paths can fall anywhere between those of the first pass, so there is no hint; none is
    // present yet, since the walk yields each path once.
    result.statuses.emplace(*path, std::move(s));
  }
  return result;
}

void keep_unseen_files(const std::vector<std::string>& unlisted_folders, const ServerFiles& server_files,
                       const config::SyncedManifest& base_hashes, LocalFiles& local_files) {
  if (unlisted_folders.empty()) return;
  const auto unseen = [&](const std::string& path) {
    return std::ranges::any_of(unlisted_folders,
                               [&](const std::string& folder) { return paths::matches_target(path, folder); });
  };
  // Both sources are in path order: one merge gives the paths to keep in order, each once.
  std::vector<LocalFiles::value_type> kept;
  auto server = server_files.begin();
  auto base = base_hashes.begin();
  while (server != server_files.end() || base != base_hashes.end()) {
    // On a tie the server side goes first; the base entry then comes up with the same path and is
    // dropped by the `kept.back()` test.
    const bool from_server = base == base_hashes.end() || (server != server_files.end() && server->first <= base->first);
    const std::string& path = from_server ? server->first : base->first;
    // An empty `LocalFile` has no hash, so `decide` sees the file as present and `changed_status`
    // gives it no status.
    if (unseen(path) && (kept.empty() || kept.back().first != path)) kept.emplace_back(path, LocalFile{});
    if (from_server) ++server;
    else ++base;
  }
  local_files.merge_missing(std::move(kept));
}

void flatten_children(const json::Value* children, const std::string& prefix, ServerFiles& out) {
  std::vector<ServerFiles::value_type> records;
  for (auto& record : out) records.push_back(std::move(record));
  // An explicit stack and one shared path buffer: the tree comes from the server and may be nested
  // arbitrarily deep.
  struct Frame {
    const json::Value* nodes;
    std::size_t next;
    std::size_t prefix_length;  // of `path`
  };
  std::string path = prefix;
  std::vector<Frame> stack;
  if (children && children->is_array()) stack.push_back({children, 0, path.size()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.nodes->size()) {
      stack.pop_back();
      continue;
    }
    const json::Value& node = (*top.nodes)[top.next++];
    if (!node.is_object()) continue;
    const auto type = node.find("type");
    if (type == node.end() || !type->is_string()) continue;
    const bool folder = *type == "folder";
    if (!folder && *type != "file") continue;

    // Cuts off what the previous sibling left: with a prefix length of 3, "src/a.txt" shrinks to
    // "src" before "/b.txt" is added. At the top level with an empty prefix no slash is written.
    path.resize(top.prefix_length);
    if (!path.empty()) path += '/';
    if (auto name = node.find("name"); name != node.end() && name->is_string()) {
      path += name->get_ref<const std::string&>();
    }
    if (folder) {
      const auto below = node.find("children");
      if (below != node.end() && below->is_array()) stack.push_back({&*below, 0, path.size()});  // `top` is stale now
      continue;
    }
    ServerFile f;
    if (auto hash = node.find("hash"); hash != node.end() && hash->is_string()) {
      f.hash.emplace(hash->get_ref<const std::string&>());
    }
    f.size_bytes = unsigned_member(node, "sizeBytes").value_or(0);
    f.head_revision = unsigned_member(node, "headRevision");
    records.emplace_back(path, std::move(f));
  }
  // Tree order is not path order: "a.txt" sorts before "a/b" because '.' is below '/', even when
  // folder "a" is listed first.
  out = ServerFiles::from_unsorted(std::move(records));
}

ServerFiles flatten_depot_tree(const json::Value& tree) {
  ServerFiles out;
  const json::Value* children = nullptr;
  if (tree.is_object()) {
    if (auto it = tree.find("children"); it != tree.end()) children = &*it;
  }
  flatten_children(children, "", out);
  return out;
}

}  // namespace tessary::status
