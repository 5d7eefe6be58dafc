#pragma once
// File transfers between a server and a workspace folder.
//
// This header: the pieces every transfer shares (the one-origin check,
// the progress tracker with its events) and the two engines' entry points with their records:
//   pull_files_impl    server files into a workspace: skips files already current, batches small
//                      files into archive requests, downloads the rest singly, four requests at a
//                      time, verifies every file's SHA-256 before it replaces its target;
//   upload_files_impl  workspace files to the server, one request per file, four at a time.
// Neither fails as a whole: every failure lands in the result. Both block the calling thread and
// run their requests on threads of their own; a stop token abandons them.
// The download steps themselves (temporary file, archive stream) are in transfer_download.hpp.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/jsonio.hpp"
#include "transport/http_client.hpp"
#include "transport/pinned_http.hpp"
#include "workspace/hashcache.hpp"

namespace tessary::transfer {

// Whether every URL has the reference's canonical origin. False when any origin (the
// reference's included) cannot be computed; true for an empty list.
bool urls_share_origin(std::string_view reference, const std::vector<std::string>& urls);

// One progress event.
struct TransferProgress {
  std::string kind;  // "pull" or "upload"
  std::string path;  // as the request named it
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool operator==(const TransferProgress&) const = default;
};

// {"kind","path","done","total","bytesDone","bytesTotal"} in that order.
json::Ordered to_json(const TransferProgress& event);
// The same as compact JSON text, written without a generic value (one event per file of a pull).
std::string to_text(const TransferProgress& event);

// Receives events from any worker thread while the tracker holds its lock: it must return
// promptly, never throw and never call back into the tracker.
using ProgressSink = std::function<void(TransferProgress)>;

// The tracker of one transfer, shared by every task of it. Counters wrap; bytes done may pass
// bytes total. Every update sends one event (when there is a sink), under the tracker's lock, so
// the sink sees events one at a time in counter order.
class ProgressState {
 public:
  static std::shared_ptr<ProgressState> create(std::string kind, std::uint32_t total, std::uint64_t bytes_total,
                                               std::optional<ProgressSink> sink);

  void update(std::string_view path, std::uint32_t files, std::uint64_t bytes);
  // Bytes of a file still in transfer.
  void stream_bytes(std::string_view path, std::uint64_t bytes) { update(path, 0, bytes); }
  // A finished file, with its bytes not yet reported.
  void file_done(std::string_view path, std::uint64_t bytes) { update(path, 1, bytes); }

 private:
  ProgressState(std::string kind, std::uint32_t total, std::uint64_t bytes_total, std::optional<ProgressSink> sink)
      : kind_(std::move(kind)), total_(total), bytes_total_(bytes_total), sink_(std::move(sink)) {}

  const std::string kind_;
  const std::uint32_t total_;
  const std::uint64_t bytes_total_;
  const std::optional<ProgressSink> sink_;
  std::mutex mutex_;
  std::uint32_t done_ = 0;        // guarded by mutex_
  std::uint64_t bytes_done_ = 0;  // guarded by mutex_
};

// The failure of one file of a pull; the empty path for a failure of the whole pull.
struct FileError {
  std::string path;
  std::string error;
  bool operator==(const FileError&) const = default;
};

// {"path","error"} in that order.
json::Ordered to_json(const FileError& error);

// Runs job(0) .. job(count - 1) on at most `workers` threads that take the next index as they
// finish one; no job starts once `stop` is requested. A job that throws loses only itself.
// Returns when every started job has ended.
void run_bounded(std::size_t count, std::size_t workers, std::stop_token stop,
                 const std::function<void(std::size_t)>& job);

// ---- pull -----------------------------------------------------------------------------------------

// One file of a pull request.
struct PullFile {
  std::string path;                       // workspace-relative
  std::string url;                        // where this file alone can be fetched
  std::optional<std::string> hash;        // expected lower-case hex SHA-256
  std::optional<std::uint64_t> size_bytes;
  static std::expected<PullFile, std::string> from_json(const json::Value& v);
};

// A pull request as the page sends it.
struct PullPayload {
  std::string folder_path;
  std::vector<PullFile> files;
  std::map<std::string, std::string> headers;
  bool writable = false;
  std::optional<std::string> archive_url;
  static std::expected<PullPayload, std::string> from_json(const json::Value& v);
  // The same record read from its JSON object text in one pass, without a generic value (a pull
  // names every file: the generic value of 100,000 of them weighs far more than the files' list).
  // None for anything the forward pass does not take as plainly valid, a text holding a NUL
  // included: the caller reads those with from_json, whose messages stay the ones given.
  // `room_after`: readable bytes after the text in its buffer (the rest of the request); with
  // json::kReadAhead of them the text is read in place, not copied.
  static std::optional<PullPayload> read_plain(std::string_view text, std::size_t room_after = 0);
};

// The answer of a pull. Lists are in request order.
struct PullResult {
  bool ok = true;
  std::vector<std::string> changed;       // files written
  std::vector<std::string> created;       // of those, the ones whose target did not exist
  std::vector<std::string> dirs_created;  // folders made for them, nearest first per file
  std::vector<FileError> errors;          // the empty path for a failure of the whole pull
  bool operator==(const PullResult&) const = default;
  // {"ok","changed","created","dirsCreated","errors"} in that order.
  json::Ordered to_json() const;
  // The same as compact JSON text, written without a generic value on the way.
  std::string to_text() const;
};

// Positions in the work list: batches for the archive endpoint (1 to 500 files, at most 256 MiB
// counted with 1 MiB for an unknown size) and single downloads (files over 32 MiB, or every file
// without an archive URL). Positions ascend within each list.
struct PullPlan {
  std::vector<std::vector<std::size_t>> batches;
  std::vector<std::size_t> singles;
  bool operator==(const PullPlan&) const = default;
};
PullPlan plan_pull(const std::vector<std::optional<std::uint64_t>>& sizes, bool has_archive_url);

// While held, no other pull of the same folder can start: the folder is known by its lexically
// normalised absolute path and, when it exists, by its canonical path (links resolved).
// Released on destruction.
class PullClaim {
 public:
  explicit PullClaim(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  ~PullClaim();
  PullClaim(const PullClaim&) = delete;
  PullClaim& operator=(const PullClaim&) = delete;

 private:
  std::vector<std::string> keys_;
};
std::unique_ptr<PullClaim> claim_pull(std::string_view folder_path);

// Removes what a pull that never finished left at these workspace-relative paths of the folder:
// entries named like a download's temporary file ("….qv-download"), never a folder, never
// anything else. Nothing is removed while a pull of the folder runs in this process.
void remove_leftover_temporaries(std::string_view folder_path, const std::vector<std::string>& paths);

// The desktop's answer for a blank folder path: ok false with every list empty; none otherwise.
std::optional<PullResult> blank_pull_guard(std::string_view folder_path);

// Pulls `files` into the workspace folder (used as given). The server is trusted as `trust`
// (decided by the caller). Hashes of files written, and of existing targets it had to hash, go
// into `cache`. `stop` abandons the pull: running requests are cancelled and the claim released.
PullResult pull_files_impl(std::string_view folder_path, const std::vector<PullFile>& files,
                           const std::map<std::string, std::string>& headers, bool writable,
                           const std::optional<std::string>& archive_url, const pinned_http::TrustMode& trust,
                           hashcache::SharedHashCache& cache, std::optional<ProgressSink> sink,
                           std::stop_token stop = {});

// ---- upload ---------------------------------------------------------------------------------------

struct UploadFile {
  std::string path;  // workspace-relative
  std::string url;   // where its bytes are posted
  std::optional<std::uint64_t> size_bytes;  // for the progress total only
  static std::expected<UploadFile, std::string> from_json(const json::Value& v);
};

struct UploadPayload {
  std::string folder_path;
  std::vector<UploadFile> files;
  std::map<std::string, std::string> headers;
  static std::expected<UploadPayload, std::string> from_json(const json::Value& v);
};

// One requested file's outcome: hash and size on success, error on failure.
struct UploadOutcome {
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::uint64_t> size_bytes;  // as read when the upload began
  std::optional<std::string> error;
  bool operator==(const UploadOutcome&) const = default;
  // {"path","hash","sizeBytes","error"}, absent members left out.
  json::Ordered to_json() const;
};

struct UploadResult {
  bool ok = false;  // no outcome carries an error
  std::vector<UploadOutcome> results;  // one per requested file, in request order
  json::Ordered to_json() const;
};

// Uploads the files of the workspace folder (used as given), four at a time.
UploadResult upload_files_impl(std::string_view folder_path, const std::vector<UploadFile>& files,
                               const std::map<std::string, std::string>& headers, const pinned_http::TrustMode& trust,
                               std::optional<ProgressSink> sink, std::stop_token stop = {});

}  // namespace tessary::transfer
