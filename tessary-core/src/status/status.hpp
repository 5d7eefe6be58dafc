#pragma once
// The status of every file a workspace, the server, the lock list or the changelist knows.
//
// `compute_statuses` is one pure decision over borrowed inputs; the first matching rule wins:
// marked for delete; locked (by me elsewhere, by me here, by another user); not on the server
// (ignored or absent locally: nothing; naming issue; marked for add; not added); on the server with
// a differing local hash (modified or outdated, by the synced hash). A synced file gone locally
// but still on the server is marked for delete and listed as vanished, whatever else applied.
#include <cstdio>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/api.hpp"
#include "base/content_hash.hpp"
#include "base/jsonio.hpp"
#include "state/config.hpp"
#include "status/ignore.hpp"
#include "workspace/path_table.hpp"

namespace tessary::status {

struct ServerFile {
  std::optional<std::uint64_t> head_revision;
  std::optional<ContentHash> hash;
  std::uint64_t size_bytes = 0;
  bool operator==(const ServerFile&) const = default;
};

struct LocalFile {
  std::optional<ContentHash> hash;  // absent when the file was not hashed
  std::uint64_t size_bytes = 0;
  bool writable = false;
  bool operator==(const LocalFile&) const = default;
};

// Keyed by workspace-relative path, byte order.
using ServerFiles = PathTable<ServerFile>;
using LocalFiles = PathTable<LocalFile>;
using Locks = std::map<std::string, api::LockInfo>;

struct Modified {
  bool operator==(const Modified&) const = default;
};
struct Outdated {
  bool with_changes = false;
  std::optional<std::uint64_t> head_revision;
  bool operator==(const Outdated&) const = default;
};
struct CheckedOutByMe {
  bool modified = false;
  bool operator==(const CheckedOutByMe&) const = default;
};
struct LockedByOther {
  std::string holder;
  bool operator==(const LockedByOther&) const = default;
};
struct LockedByMeElsewhere {
  std::string device_name;
  bool operator==(const LockedByMeElsewhere&) const = default;
};
struct MarkedForAdd {
  bool operator==(const MarkedForAdd&) const = default;
};
struct MarkedForDelete {
  bool operator==(const MarkedForDelete&) const = default;
};
struct NotAdded {
  bool operator==(const NotAdded&) const = default;
};
struct NamingIssue {
  std::string reason;
  bool operator==(const NamingIssue&) const = default;
};

using FileStatus = std::variant<Modified, Outdated, CheckedOutByMe, LockedByOther, LockedByMeElsewhere, MarkedForAdd,
                                MarkedForDelete, NotAdded, NamingIssue>;

// Every member is borrowed for the duration of the call.
struct StatusInputs {
  const ServerFiles& server_files;
  const LocalFiles& local_files;
  const Locks& locks;
  const config::Changelist& changelist;  // only `add` and `del` are read
  const config::SyncedManifest& base_hashes;
  const std::string& user_name;
  const std::string& device_id;
  const ignore::IgnoreMatcher& ignore_rules;
};

struct StatusResult {
  std::vector<std::string> vanished;            // ascending
  std::map<std::string, FileStatus> statuses;  // only paths that have a status
};

StatusResult compute_statuses(const StatusInputs& inputs);

// Files below folders the workspace scan could not list (workspace-relative; "" is the whole
// workspace) that the server or the synced manifest knows count as present with an unknown hash:
// they may hold local work nobody can see, so they are never taken for deleted.
void keep_unseen_files(const std::vector<std::string>& unlisted_folders, const ServerFiles& server_files,
                       const config::SyncedManifest& base_hashes, LocalFiles& local_files);

// The server's depot tree (an object whose `children` lists the top-level nodes) as a flat table.
ServerFiles flatten_depot_tree(const json::Value& tree);

// The same from the reply's text, read in one forward pass (room for the parser's padding may be
// added after the text); fails only for text that is not one JSON value (the reader's message).
std::expected<ServerFiles, std::string> read_depot_tree(std::string& text);

// The table in the compact form a client keeps beside its last depot tree (read back without a
// JSON parser), and back: none for bytes that are not such a table, in path order.
std::string encode_server_files(const ServerFiles& files);
std::optional<ServerFiles> decode_server_files(std::FILE* in, std::uint64_t bytes);  // `bytes` left in it
std::optional<ServerFiles> decode_server_files(std::string_view bytes);

// Adds the files below `children` (absent or not an array: nothing) under `prefix`.
void flatten_children(const json::Value* children, const std::string& prefix, ServerFiles& out);

}  // namespace tessary::status
