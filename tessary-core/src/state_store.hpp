#pragma once
// Atomic replacement of state files and the file naming of client-state records.
//
// Every writer of a state file goes through write_atomic: the bytes go to a uniquely named
// temporary file beside the target ("{name}.{16 hex}.tmp", created exclusively, never through a
// link), which then replaces the target by rename. Readers see the old file or the new one, never
// a part. A failure removes the temporary file and leaves the target as it was.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "config.hpp"

namespace tessary::state_store {

struct WriteOptions {
  // Owner-only (0600) from before the first byte, whatever the umask.
  bool owner_only = false;
  // Fail when the new temporary file shows group or other permission bits (credential files).
  bool verify_owner_only = false;
  // fsync the file before the rename (files whose loss or emptiness after a crash is harmful).
  bool sync = false;
  // Additionally fsync the folder after the rename (the first creation of an identity or key).
  bool sync_folder = false;
};

// Replaces `target` with `bytes`. Creates missing parent folders (0777 less the umask).
// Errors are the system's text, "{} (os error {})".
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options = {});

// fsync of a folder, so a new entry in it survives a crash.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// The file of a client-state key: client-state/{sha256(key)}.json. No file access.
std::filesystem::path state_file_path(const config::TessaryDirs& dirs, std::string_view key);

// Serialises read-modify-write updates of one file within this process: hold the returned lock
// from the read to the rename.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Reads a whole file. Missing file: std::nullopt inside the expected; other failures: system text.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

namespace testing {
// Replaces the permission bits write_atomic reads back from a new temporary file (a seam for a
// filesystem that cannot hold files owner-only). nullptr restores the real fstat.
using ModeProbe = unsigned (*)(unsigned real_mode);
void set_mode_probe(ModeProbe probe);
}  // namespace testing

}  // namespace tessary::state_store
