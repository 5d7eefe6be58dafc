#pragma once
// The web UI's status bridge: the page sends every input of the status computation in one record
// and receives the statuses, the server's files and the vanished paths.
//
//   auto dto = status_bridge::StatusInputsDto::from_json(std::move(args["inputs"]));   // refuses first
//   if (!dto) return reject(dto.error());
//   json::Ordered answer = status_bridge::compute_status_dto(std::move(*dto)).to_json();
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "base/jsonio.hpp"
#include "state/config.hpp"
#include "status/status.hpp"

namespace tessary::status_bridge {

struct LocalNodeDto;

// The children of a folder node (read element by element, without copying the subtree).
struct LocalNodeList {
  std::vector<LocalNodeDto> nodes;
  static std::expected<LocalNodeList, std::string> from_json(const json::Value& v);
};

struct LocalNodeDto {
  std::string name;
  std::string type;  // "file" and "folder" are acted on
  std::optional<std::uint64_t> size_bytes;
  std::optional<LocalNodeList> children;
  std::optional<std::string> hash;
  std::optional<bool> writable;
  // A folder the tree command could not list ("unreadable": true, without children): the files
  // below it are unknown, not gone. Any other value of the key is no mark.
  bool unreadable = false;

  static std::expected<LocalNodeDto, std::string> from_json(const json::Value& v);
};

struct ChangelistDto {
  std::vector<std::string> add;
  std::vector<std::string> del;
  std::vector<std::string> del_folders;

  static std::expected<ChangelistDto, std::string> from_json(const json::Value& v);
  // Sorted sets, duplicates dropped.
  config::Changelist into_changelist() &&;
};

struct MeDto {
  std::string username;
  std::string device_id;

  static std::expected<MeDto, std::string> from_json(const json::Value& v);
};

struct StatusInputsDto {
  json::Value depot_tree;
  std::vector<LocalNodeDto> local_children;
  status::Locks locks;
  ChangelistDto changelist;
  config::SyncedManifest base_hashes;
  MeDto me;
  std::string ignore_text;
  json::Value users;

  static std::expected<StatusInputsDto, std::string> from_json(const json::Value& v);
  // The same reading, moving the two free-form members (the depot tree can be large) out of `v`.
  static std::expected<StatusInputsDto, std::string> from_json(json::Value&& v);
};

// One file's status as the page receives it; written as a generic object (`detail`, `path`,
// `status`).
struct StatusEntry {
  std::string path;
  std::string status;
  json::Value detail;

  json::Value to_json() const;
};

struct ServerFileDto {
  std::optional<std::string> hash;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> head_revision;

  json::Ordered to_json() const;
};

struct ComputeStatusResponse {
  std::vector<StatusEntry> statuses;                  // ascending path order
  std::map<std::string, ServerFileDto> server_files;  // every file of the depot tree
  std::vector<std::string> vanished;

  json::Ordered to_json() const;
};

// Adds the files below `nodes` under `prefix`; the paths of folders marked unreadable go to
// `unreadable` when given.
void flatten_local(const std::vector<LocalNodeDto>& nodes, const std::string& prefix, status::LocalFiles& out,
                   std::vector<std::string>* unreadable = nullptr);

// The inputs with both trees flattened: what the computation reads. Files below unreadable folders
// are already in `local_files`, with an unknown hash (status::keep_unseen_files).
struct FlatStatusInputs {
  status::ServerFiles server_files;
  status::LocalFiles local_files;
  status::Locks locks;
  config::Changelist changelist;
  config::SyncedManifest base_hashes;
  MeDto me;
  std::string ignore_text;
  json::Value users;  // {"users": the page's user list}, as the renderer looks it up
};

// The statuses and the vanished paths; `server_files` is left empty for the caller.
ComputeStatusResponse compute_flat_statuses(const FlatStatusInputs& inputs);

// Never fails.
ComputeStatusResponse compute_status_dto(StatusInputsDto inputs);

}  // namespace tessary::status_bridge
