#pragma once
// The download steps of a pull: the temporary file beside each target, the single-file download
// and the archive batch stream. A downloaded file replaces its target only after its SHA-256 has
// been verified; a failed one leaves the target as it was and no temporary file behind. Every
// write, rename and permission change goes through a descriptor of the workspace root
// (beneath.hpp), so nothing lands outside the workspace.
//
// Archive stream: frames back to back, each an 8-byte little-endian header length L
// (1..1,000,000), L bytes of JSON header {"path","size","hash"}, then `size` content bytes.
// ArchiveReceiver is a push parser: it takes the body in pieces of any size, so frame boundaries
// inside network reads do not matter.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/transfer.hpp"
#include "transport/http_client.hpp"

namespace tessary::transfer {

inline constexpr std::uint64_t kProgressStep = 8 * 1024 * 1024;  // bytes between byte reports
inline constexpr std::uint64_t kMaxFrameHeader = 1'000'000;

// One file of a pull that is to be transferred.
struct PullWork {
  std::optional<std::uint64_t> size_bytes;
  std::string path;                       // as the request named it (events, results, frame key)
  std::string url;
  std::string destination;                // the target: the workspace folder joined with the names
  std::string rel;                        // the target's names joined by "/", beneath the root
  std::optional<std::string> hash;        // expected content hash
  std::size_t index = 0;                  // position in the request
  bool existed = false;                   // the target existed when the pull examined it
};

// (cache key, hash) of a written target, or the failure's text.
using FileResult = std::expected<std::pair<std::string, std::string>, std::string>;

// The completion record of one transferred file.
struct FileDone {
  std::string path;
  FileResult result;
  std::size_t index = 0;
  bool created = false;  // the target did not exist before
};

// Whether a folder entry is a download's temporary file ("….qv-download"), left by a pull that
// never finished when no download is running.
bool is_download_temporary(std::string_view name);

// The temporary file of one download, hashed and written through a 1 MiB buffer as pieces
// arrive. Removed on destruction unless it was put in place.
//
// Its name is the target's with 8 random hex digits and ".qv-download" appended
// ("x.1a2b3c4d.qv-download"), made exclusively: never a name another target of the same pull may
// have ("x" and "x.qv-download" both pulled), and never a file something else left there.
class TempDownload {
 public:
  // Creates the temporary file beside the target `rel` beneath root_fd. Error: the system's text.
  static std::expected<TempDownload, std::string> open(int root_fd, const PullWork& work);
  TempDownload(TempDownload&&) noexcept;
  TempDownload& operator=(TempDownload&&) = delete;
  ~TempDownload();

  std::expected<void, std::string> write(std::string_view piece);
  // Flushes the file; the content's lower-case hex SHA-256.
  std::expected<std::string, std::string> finish();
  // Sets the file's mode through its descriptor (0444, 0644 when writable), closes it and renames
  // it over its target; the target's cache key and a copy of `hash`. The old target's own mode is
  // never changed. Only the file that was written and verified is renamed: when its name no
  // longer holds it, the target is left alone and the file fails.
  FileResult finalize(const std::string& hash, bool writable);

 private:
  struct Impl;
  explicit TempDownload(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Downloads one work item by GET of its URL. Never fails as a whole: the record carries the error.
FileDone download_single(const pinned_http::Client& client, const pinned_http::HeaderMap& headers, int root_fd,
                         PullWork work, ProgressState& progress, bool writable, std::stop_token stop = {});

struct ArchiveHeader {
  std::string path;
  std::uint64_t size = 0;
  std::string hash;
};

// One frame header: a JSON object with string `path`, unsigned `size` and string `hash`, each
// exactly once (other keys ignored), and nothing else but white space. Error: "malformed archive frame".
std::expected<ArchiveHeader, std::string> parse_archive_header(std::string_view text);

// Receives the body of one archive batch. Frames are matched to the work items by `path`; a frame
// for a path not outstanding (unrequested, already received, or "../x") fails the batch. Files
// already put in place stay when the batch fails later.
class ArchiveReceiver {
 public:
  ArchiveReceiver(int root_fd, std::vector<PullWork> work, ProgressState& progress, bool writable);
  ~ArchiveReceiver();
  ArchiveReceiver(const ArchiveReceiver&) = delete;
  ArchiveReceiver& operator=(const ArchiveReceiver&) = delete;

  // Takes the next piece of the body. False once no more is wanted: every frame has arrived, or
  // the batch has failed.
  bool feed(std::string_view piece);
  // Whether every outstanding file has been received.
  bool complete() const;
  // Fails the batch with `text` unless it is complete or already failed.
  void fail(std::string text);
  // The records, one per distinct path: received files in arrival order, then every file still
  // outstanding with the batch's failure ("archive stream interrupted" when the body simply ended).
  std::vector<FileDone> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fetches one batch from the archive endpoint (POST {"paths":[...]}) and puts its files in place.
std::vector<FileDone> run_archive_batch(const pinned_http::Client& client, const std::string& archive_url,
                                        const pinned_http::HeaderMap& headers, int root_fd,
                                        std::vector<PullWork> work, ProgressState& progress, bool writable,
                                        std::stop_token stop = {});

}  // namespace tessary::transfer
