/*
 * Works out the status of workspace files by comparing the server's files, the local files, the
 * locks and the pending changelist, and turns the server's JSON tree into the flat map this needs.
 * compute_statuses merges the four inputs path by path, lets the decider pick at most one status
 * for each, and then makes a second pass over the base hashes to find files that disappeared
 * locally. The walk and the decider keep iterators, pointers and references into the inputs, which
 * must therefore stay unchanged until the result is complete.
 */
#include "status.hpp"

#include <algorithm>
#include <array>

#include "safenames.hpp"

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

// Walks the four sorted key sets together, yielding each path once with its entry in each.
class CandidateWalk {
 public:
  explicit CandidateWalk(const StatusInputs& in)
      : server_(in.server_files.begin()), server_end_(in.server_files.end()),
        local_(in.local_files.begin()), local_end_(in.local_files.end()),
        lock_(in.locks.begin()), lock_end_(in.locks.end()),
        del_(in.changelist.del.begin()), del_end_(in.changelist.del.end()) {}

  struct Candidate {
    const std::string* path = nullptr;
    const ServerFile* server = nullptr;
    const LocalFile* local = nullptr;
    const api::LockInfo* lock = nullptr;
    bool deleted = false;
  };

  // Takes the smallest key under the four iterators and advances each iterator that stands on it,
  // so the inputs must be sorted by plain string order. With server files a and c and local files
  // b and c, the calls yield a, b, then c with both entries set, then nothing.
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
    return c;
  }

 private:
  ServerFiles::const_iterator server_, server_end_;
  LocalFiles::const_iterator local_, local_end_;
  Locks::const_iterator lock_, lock_end_;
  std::set<std::string>::const_iterator del_, del_end_;
};

class Decider {
 public:
  explicit Decider(const StatusInputs& in) : in_(in), me_folded_(safenames::unicode_lower(in.user_name)) {}

  // The order of the tests is the precedence: a pending delete hides a lock, and a lock hides any
  // difference in content. No value means there is nothing to report for the path.
  std::optional<FileStatus> decide(const CandidateWalk::Candidate& c) {
    if (c.deleted) return MarkedForDelete{};
    if (c.lock) return lock_status(c);
    if (!c.server) return local_only_status(c);
    return changed_status(c);
  }

 private:
  FileStatus lock_status(const CandidateWalk::Candidate& c) const {
    const api::LockInfo& lock = *c.lock;
    if (safenames::unicode_lower(lock.username) != me_folded_) return LockedByOther{lock.username};
    if (lock.device_id != in_.device_id) return LockedByMeElsewhere{lock.device_name};
    // A local file without a hash is not reported as modified, while a missing server hash counts
    // as a difference.
    const bool modified = c.local && c.local->hash && (!c.server || !c.server->hash || *c.server->hash != *c.local->hash);
    return CheckedOutByMe{modified};
  }

  // A naming problem is reported even for a path already in the add list. The index also holds
  // this path itself, which is harmless because the collision check skips an identical spelling.
  std::optional<FileStatus> local_only_status(const CandidateWalk::Candidate& c) {
    if (!c.local || in_.ignore_rules.is_ignored(*c.path)) return std::nullopt;
    auto reason = safenames::unsafe_reason(*c.path);
    if (!reason) reason = safenames::collision_in_index(*c.path, folded_index());
    if (reason) return NamingIssue{std::move(*reason)};
    if (in_.changelist.add.contains(*c.path)) return MarkedForAdd{};
    return NotAdded{};
  }

  // Compares three hashes, and without all of local, server and base it cannot tell who changed
  // the file. With base h1, local h1 and server h2, only the server moved: Outdated with false.
  // With local h3 instead, both sides moved: Outdated with true. With server h1 and local h2, only
  // the local file changed: Modified. A missing base also gives Modified.
  std::optional<FileStatus> changed_status(const CandidateWalk::Candidate& c) const {
    const ServerFile& server = *c.server;
    if (!c.local || !c.local->hash || !server.hash || *server.hash == *c.local->hash) return std::nullopt;
    const auto base = in_.base_hashes.find(*c.path);
    if (base == in_.base_hashes.end() || !base->second) return Modified{};
    if (*base->second == *c.local->hash) return Outdated{false, server.head_revision};
    if (*base->second != *server.hash) return Outdated{true, server.head_revision};
    return Modified{};
  }

  // Built on first use: most workspaces have no local-only file that reaches the collision check.
  const safenames::FoldedIndex& folded_index() {
    if (!index_) {
      safenames::FoldedIndexBuilder builder;
      // Server paths go in first, so when a name clashes with both a server and a local spelling,
      // the server's is the one named.
      for (const auto& [path, _] : in_.server_files) builder.add(path);
      for (const auto& [path, _] : in_.local_files) builder.add(path);
      index_ = std::move(builder).take();
    }
    return *index_;
  }

  const StatusInputs& in_;
  const std::string me_folded_;
  std::optional<safenames::FoldedIndex> index_;
};

}  // namespace

StatusResult compute_statuses(const StatusInputs& inputs) {
  StatusResult result;
  Decider decider(inputs);
  CandidateWalk walk(inputs);
  while (auto c = walk.next()) {
    // The walk yields paths in ascending order, so the end is the right hint for each insertion.
    if (auto s = decider.decide(*c)) result.statuses.emplace_hint(result.statuses.end(), *c->path, std::move(*s));
  }

  // A path with a base hash that is still on the server but neither local nor marked for delete
  // has vanished. Its delete status replaces whatever the walk gave it, such as a lock status.
  for (const auto& [path, _] : inputs.base_hashes) {
    if (!inputs.server_files.contains(path) || inputs.local_files.contains(path) ||
        inputs.changelist.del.contains(path)) {
      continue;
    }
    result.vanished.push_back(path);
    result.statuses.insert_or_assign(path, MarkedForDelete{});
  }
  return result;
}

void flatten_children(const json::Value* children, const std::string& prefix, ServerFiles& out) {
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

    // Cutting back to the parent's length drops what the previous sibling left. After "src/a.c", a
    // sibling of the folder "src" cuts the buffer to length 0 and starts afresh, while a second
    // file in "src" cuts it to 3.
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
    if (auto hash = node.find("hash"); hash != node.end() && hash->is_string()) f.hash = hash->get<std::string>();
    f.size_bytes = unsigned_member(node, "sizeBytes").value_or(0);
    f.head_revision = unsigned_member(node, "headRevision");
    // Only files get an entry, so an empty folder leaves no trace; if a path occurs twice, the
    // later node wins.
    out.insert_or_assign(path, std::move(f));
  }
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
