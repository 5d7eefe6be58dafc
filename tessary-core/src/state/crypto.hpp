#pragma once
// Digests and randomness (OpenSSL): SHA-256 texts, random bytes, version-4 UUIDs.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::crypto {

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);

// Streaming SHA-256. Not thread-safe; one per worker.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void reset();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Lower-case hex digest; the object is reset afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A file part-way through hashing (its descriptor, digest so far and bytes read), set aside so
// that any FileHasher can take it up again. Closes the file when dropped.
class PartialFileHash {
 public:
  PartialFileHash(PartialFileHash&& other) noexcept;
  PartialFileHash& operator=(PartialFileHash&& other) noexcept;
  ~PartialFileHash();

 private:
  friend class FileHasher;
  PartialFileHash() = default;
  int fd_ = -1;
  Sha256 sha_;
  std::uint64_t total_ = 0;
};

// Streaming SHA-256 of files: the one place that hashes a file's contents. One digest context and
// one 1 MiB read buffer, reused for every file; not thread-safe, so one per worker thread.
class FileHasher {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  FileHasher();
  // Lower-case hex SHA-256 of the file's bytes, read in blocks (never whole), or the system's
  // error text. `after`, when given, receives the open file's metadata once its last byte was read.
  std::expected<std::string, std::string> hash(const std::filesystem::path& path, struct stat* after = nullptr);

  // As hash, for the entry `name` of the open folder `folder_fd`, never following a link there.
  std::expected<std::string, std::string> hash_at(int folder_fd, const char* name, struct stat* after = nullptr);

  // As hash, but a file with more than about `budget` bytes is handed back part-way after them,
  // for resume (on this or another hasher) with the next budget.
  using Step = std::variant<std::string, PartialFileHash>;
  std::expected<Step, std::string> hash_some(const std::filesystem::path& path, std::uint64_t budget,
                                             struct stat* after = nullptr);
  std::expected<Step, std::string> resume(PartialFileHash part, std::uint64_t budget, struct stat* after = nullptr);

 private:
  // Reads and digests up to about `budget` bytes; true at the file's end (`after` then filled).
  std::expected<bool, std::string> read_on(int fd, Sha256& sha, std::uint64_t& total, std::uint64_t budget,
                                           struct stat* after);

  Sha256 sha_;
  std::unique_ptr<char[]> buffer_;
};

// Fills `out` from the system's random source. False when the source fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// A version-4 UUID in lower case, 8-4-4-4-12.
std::expected<std::string, std::string> uuid_v4();

}  // namespace tessary::crypto
