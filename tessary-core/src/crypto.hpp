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

// Streaming SHA-256 of files: the one place that hashes a file's contents. One digest context and
// one 1 MiB read buffer, reused for every file; not thread-safe, so one per worker thread.
class FileHasher {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  FileHasher();
  // Lower-case hex SHA-256 of the file's bytes, read in blocks (never whole), or the system's
  // error text. `after`, when given, receives the open file's metadata once its last byte was read.
  std::expected<std::string, std::string> hash(const std::filesystem::path& path, struct stat* after = nullptr);

 private:
  Sha256 sha_;
  std::unique_ptr<char[]> buffer_;
};

// Fills `out` from the system's random source. False when the source fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// A version-4 UUID in lower case, 8-4-4-4-12.
std::expected<std::string, std::string> uuid_v4();

}  // namespace tessary::crypto
