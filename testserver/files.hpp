#pragma once
// File contents on the test server: the endpoints that move file bytes, with faults to inject.
//
//   auto store = std::make_shared<testserver::FileStore>();
//   store->put("a/b.txt", "bytes");
//   testserver::register_file_routes(server, store);
//   store->inject("a/b.txt", testserver::Fault::WrongHash);
//
//   GET  /api/files/content?path=P   the file's bytes (404 {"error"} when unknown)
//   POST /api/files/archive          body {"paths":[...]}: one frame per path, in request order:
//                                    8-byte little-endian header length, JSON header
//                                    {"path","size","hash"}, the bytes (404 when a path is unknown)
//   POST /api/files/upload           the body is stored under its SHA-256: {"hash": ...}
//
// Faults apply to every later request naming the path, until cleared:
//   Truncate         content: half the bytes, then the connection breaks; archive: the stream
//                    ends half-way through this file
//   WrongHash        content: one byte altered; archive: the header's hash is of other bytes
//   WrongSize        content: one byte too many; archive: the header's size is one too many
//   UnrequestedPath  archive: this file's frame names `argument` instead (content: no effect)
//   Stall            before the bytes, silence for `argument` milliseconds (default 1500)
//   ServerError      status 500 (archive: for the whole request)
// The gauge counts file requests in flight (from arrival until the reply's last byte is sent).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testserver.hpp"

namespace tessary::testserver {

enum class Fault { Truncate, WrongHash, WrongSize, UnrequestedPath, Stall, ServerError };

class FileStore {
 public:
  // A file held in memory.
  void put(std::string path, std::string bytes);
  // Every regular file below `root`, by its relative path, read from disk when served.
  void load_folder(const std::filesystem::path& root);

  void inject(std::string path, Fault fault, std::string argument = {});
  void clear_faults();
  // Each file request waits this long before it answers (to make overlaps visible).
  void set_delay(std::chrono::milliseconds delay);
  // Until `count` file requests have been in flight at once, each waits for the others (10 s at
  // most), so a client's concurrency shows however slowly a loaded machine starts its requests.
  void gather_in_flight(int count);
  // When set, file requests without "Authorization: Bearer {token}" get 401.
  void require_token(std::optional<std::string> token);

  // Bytes of an upload (up to 64 MiB; larger uploads keep only their hash) and all hashes stored.
  std::optional<std::string> uploaded(const std::string& hash) const;
  std::size_t upload_count() const;

  int in_flight() const { return in_flight_; }
  int max_in_flight() const { return max_in_flight_; }
  void reset_gauge() { max_in_flight_ = in_flight_.load(); }

  struct Entry {
    std::uint64_t size = 0;
    std::string hash;
    std::optional<std::string> bytes;  // none: read from `file`
    std::filesystem::path file;
  };
  struct Injected {
    Fault fault;
    std::string argument;
  };
  // Internals for the route handlers.
  std::optional<Entry> find(const std::string& path) const;
  std::optional<Injected> fault_of(const std::string& path) const;
  std::chrono::milliseconds delay() const;
  bool authorized(const Request& r) const;
  std::string store_upload(const std::string& body);
  std::shared_ptr<void> hold();  // counts one request in flight while held

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> files_;
  std::map<std::string, Injected> faults_;
  std::map<std::string, std::optional<std::string>> uploads_;
  std::chrono::milliseconds delay_{0};
  std::optional<std::string> token_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  int gather_ = 0;
  std::condition_variable gathered_;
};

// Registers the three file endpoints on `server`, served from `store`.
void register_file_routes(Server& server, std::shared_ptr<FileStore> store);

}  // namespace tessary::testserver
