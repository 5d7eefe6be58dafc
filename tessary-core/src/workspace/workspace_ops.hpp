#pragma once
// Local file operations on a workspace: delete files and folders, make files read-only (0444) or
// writable (0644), create a folder, import files and folders from elsewhere on the machine.
//
// None of them stops at the first failing entry: every entry is tried and every failure is listed
// in the result. Every change happens beneath the workspace root (beneath.hpp): a path that could
// leave it, or a link inside it that leads out, is refused and listed as failed; permission changes
// never follow a link. Blocking calls: run them on a worker thread.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jsonio.hpp"

namespace tessary::workspace {

inline constexpr mode_t kReadOnlyMode = 0444;
inline constexpr mode_t kWritableMode = 0644;

struct DeletePayload {
  std::string folder_path;
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  static std::expected<DeletePayload, std::string> from_json(const json::Value& v);
};

struct SetWritablePayload {
  std::string folder_path;
  std::vector<std::string> paths;
  bool writable = false;
  static std::expected<SetWritablePayload, std::string> from_json(const json::Value& v);
};

struct CreateFolderPayload {
  std::string folder_path;
  std::string rel_path;
  static std::expected<CreateFolderPayload, std::string> from_json(const json::Value& v);
};

struct ImportPayload {
  std::string folder_path;
  std::string dest_rel;
  std::vector<std::string> sources;
  bool probe = false;
  bool overwrite = false;
  static std::expected<ImportPayload, std::string> from_json(const json::Value& v);
};

struct FailedResult {
  bool ok = true;
  std::vector<std::string> failed;  // entries as given, in processing order
  json::Ordered to_json() const;
};

struct CreateFolderResult {
  bool ok = true;
  std::optional<std::string> error;
  json::Ordered to_json() const;
};

struct ImportError {
  std::string path;
  std::string error;
};

struct ImportOutcome {
  bool ok = true;
  std::vector<std::string> copied;
  std::vector<std::string> collisions;
  std::vector<std::string> skipped;
  std::vector<ImportError> errors;
  json::Ordered to_json() const;
};

// Sets the permission bits of the workspace file `rel` (never through a link). False on any failure.
bool chmod_safe(const std::filesystem::path& root, std::string_view rel, mode_t mode);

// Files that are already gone are no failure; a folder entry naming the root itself is refused.
// A blank root fails every entry of `paths` and touches nothing.
FailedResult delete_files_impl(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const std::vector<std::string>& folders);

// 0644 when writable, else 0444; a missing file is a failure. A blank root fails every entry.
FailedResult set_writable_impl(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               bool writable);

CreateFolderResult create_folder_impl(const CreateFolderPayload& payload);

// Copies the sources into the workspace folder `destRel` (probe: only reports what exists).
// Sources inside the workspace, and a destination inside a source, are skipped; a folder that
// links back to one of its own ancestors is reported instead of being copied again.
ImportOutcome import_impl(const ImportPayload& payload);

}  // namespace tessary::workspace
