#pragma once
// Atomic replacement of state files and the file naming of client-state records.
//
// Every writer of a state file goes through write_atomic: the bytes go to a uniquely named
// temporary file beside the target ("{name}.{16 hex}.tmp", created exclusively, never through a
// link), which then replaces the target by rename. Readers see the old file or the new one, never
// a part. A failure removes the temporary file and leaves the target as it was; the temporaries of
// a writer that crashed are removed by the next write of the same target once they are ten
// minutes old (younger ones may belong to a writer still at work in another process).
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "state/config.hpp"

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
  // Create the target only: an existing one (also one another process made meanwhile) is left as
  // it is, and the call succeeds without writing it. The new file takes the name by link, which
  // never replaces.
  bool keep_existing = false;
};

inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// Replaces `target` with `bytes`. Creates missing parent folders (0777 less the umask).
// Errors are the system's text, "{} (os error {})".
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options = {});

// The same replacement in two steps, for bytes known before the moment they may take effect: the
// temporary file is written by prepare_replacement, and takes the target's place only by
// `commit` (once). A replacement never committed is removed with its temporary file.
class PendingReplacement {
 public:
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  ~PendingReplacement();
  std::expected<void, std::string> commit();

 private:
  friend std::expected<PendingReplacement, std::string> prepare_replacement(const std::filesystem::path&,
                                                                           std::string_view, const WriteOptions&);
  PendingReplacement(std::filesystem::path target, std::filesystem::path temp, WriteOptions options)
      : target_(std::move(target)), temp_(std::move(temp)), options_(options), pending_(true) {}

  std::filesystem::path target_;
  std::filesystem::path temp_;
  WriteOptions options_;
  bool pending_ = false;
};
std::expected<PendingReplacement, std::string> prepare_replacement(const std::filesystem::path& target,
                                                                   std::string_view bytes,
                                                                   const WriteOptions& options = {});

// Removes the regular files "{name}.{16 hex}.tmp" beside `target` last modified at least `min_age`
// ago (zero: all of them). What cannot be listed or removed is left; nothing is reported.
void remove_temporaries(const std::filesystem::path& target, std::chrono::seconds min_age);

// fsync of a folder, so a new entry in it survives a crash.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// The file of a client-state key: client-state/{sha256(key)}.json. No file access.
std::filesystem::path state_file_path(const config::TessaryDirs& dirs, std::string_view key);

// Serialises read-modify-write updates of one file within this process: hold the returned lock
// from the read to the rename.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Reads a whole file. Missing file: std::nullopt inside the expected; other failures: system text.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

// Reads a whole file that holds a secret (a key). A symbolic link is never followed ("{path} is a
// symbolic link; refusing to read it"), only a regular file is read, and one that group or others
// may access is set back to owner-only through its descriptor before it is read.
std::expected<std::optional<std::string>, std::string> read_private_file(const std::filesystem::path& path);

namespace testing {
// Replaces the permission bits write_atomic reads back from a new temporary file (a seam for a
// filesystem that cannot hold files owner-only). nullptr restores the real fstat.
using ModeProbe = unsigned (*)(unsigned real_mode);
void set_mode_probe(ModeProbe probe);
}  // namespace testing

}  // namespace tessary::state_store
