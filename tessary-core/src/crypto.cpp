/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and builds random bytes and UUIDs on
 * its generator. Bytes already in memory take a one-shot path, while a file flows block by block
 * from a read buffer into a digest context that is kept from one file to the next. Both paths
 * share one algorithm object and end as lower-case hex. File and random-source failures come back
 * as values, not as exceptions.
 */
#include "crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "encoding.hpp"
#include "syserr.hpp"

namespace tessary::crypto {
namespace {

const EVP_MD* sha256_md() {
  // Fetched once: EVP_MD_fetch walks the provider tables on every call.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Also runs when the constructor throws for a null context, which EVP_MD_CTX_free accepts.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (impl_->ctx == nullptr) throw std::bad_alloc();
  reset();
}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() { EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  reset();
  return encoding::hex_lower(std::span<const std::uint8_t>(digest.data(), len));
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, sha256_md(), nullptr);
  return encoding::hex_lower(std::span<const std::uint8_t>(digest.data(), len));
}

FileHasher::FileHasher() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

std::expected<std::string, std::string> FileHasher::hash(const std::filesystem::path& path, struct stat* after) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error());
  // Drops whatever an earlier file left in the context when its read failed midway.
  sha_.reset();
  for (;;) {
    const ssize_t n = ::read(fd, buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Copied before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    sha_.update(buffer_.get(), static_cast<std::size_t>(n));
  }
  // Asks the descriptor, not the path, so the metadata belongs to the file just read even if the
  // path was replaced meanwhile.
  if (after != nullptr && ::fstat(fd, after) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  ::close(fd);
  return sha_.finish_hex();
}

bool random_bytes(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<std::string, std::string> uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!random_bytes(b)) return std::unexpected("failed to generate a device id");
  // The high nibble becomes the version: 0xAB turns into 0x4B.
  b[6] = (b[6] & 0x0F) | 0x40;
  // The top two bits become binary 10, the variant: 0xFF turns into 0xBF.
  b[8] = (b[8] & 0x3F) | 0x80;
  const std::string h = encoding::hex_lower(std::span<const std::uint8_t>(b));
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

}  // namespace tessary::crypto
