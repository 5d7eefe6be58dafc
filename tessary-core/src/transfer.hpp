#pragma once
// Pieces every file transfer shares: the request header set, the one-origin check and the
// progress tracker with its events.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.hpp"
#include "jsonio.hpp"

namespace tessary::transfer {

// The header set for requests from a plain name-to-value map. Names must be 1 to 65,535 token
// characters (stored in lower case; names differing only in case are one name); values may hold
// tab, 0x20-0x7E and 0x80-0xFF. Entries that HTTP cannot carry are dropped silently.
pinned_http::HeaderMap build_headers(const std::map<std::string, std::string>& headers);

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

}  // namespace tessary::transfer
