/*
 * Computes SHA-256 digests of memory and files as lowercase hex, and produces random bytes and
 * version 4 UUIDs. File hashing can stop at a byte budget: hash_some then returns a part holding
 * the open descriptor, running digest and byte count, and resume continues from it until a call
 * yields the hex string. The whole-file calls use the same read loop, read_on, with an unlimited
 * budget. A FileHasher reuses one buffer and one digest across calls, so two threads must not use
 * the same one at once.
 */
#include "state/crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/encoding.hpp"
#include "base/syserr.hpp"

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
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (impl_->ctx == nullptr) throw std::bad_alloc();
  reset();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() { EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  // Finalising ends the context, so it is initialised again here and the object can take a new
  // message at once.
  reset();
  return encoding::hex_lower(std::span<const std::uint8_t>(digest.data(), len));
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, sha256_md(), nullptr);
  return encoding::hex_lower(std::span<const std::uint8_t>(digest.data(), len));
}

// The source's descriptor becomes -1, so only the new object closes the file.
PartialFileHash::PartialFileHash(PartialFileHash&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sha_(std::move(other.sha_)), total_(other.total_) {}

// Swapping hands this object's old descriptor to the source, whose destructor closes it.
PartialFileHash& PartialFileHash::operator=(PartialFileHash&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(sha_, other.sha_);
  std::swap(total_, other.total_);
  return *this;
}

PartialFileHash::~PartialFileHash() {
  if (fd_ >= 0) ::close(fd_);
}

FileHasher::FileHasher() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

std::expected<std::string, std::string> FileHasher::hash(const std::filesystem::path& path, struct stat* after) {
  auto step = hash_some(path, std::numeric_limits<std::uint64_t>::max(), after);
  if (!step) return std::unexpected(std::move(step.error()));
  // With the maximum budget read_on does not stop part-way, so the step holds the string here.
  return std::get<std::string>(std::move(*step));
}

std::expected<FileHasher::Step, std::string> FileHasher::hash_some(const std::filesystem::path& path,
                                                                   std::uint64_t budget, struct stat* after) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error());
  sha_.reset();
  std::uint64_t total = 0;
  auto state = read_on(fd, sha_, total, budget, after);
  if (!state) {
    ::close(fd);
    return std::unexpected(std::move(state.error()));
  }
  if (*state) {
    ::close(fd);
    return sha_.finish_hex();
  }
  // Set aside part-way: the file takes this hasher's digest along, the hasher starts a new one.
  PartialFileHash part;
  part.fd_ = fd;
  // A plain move would leave sha_ without an Impl, and the reset in the next hash call would
  // dereference null.
  part.sha_ = std::exchange(sha_, Sha256());
  part.total_ = total;
  return part;
}

std::expected<std::string, std::string> FileHasher::hash_at(int folder_fd, const char* name, struct stat* after) {
  // The name is resolved against folder_fd, and O_NOFOLLOW makes the open fail if its last
  // component is a symbolic link.
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_os_error());
  sha_.reset();
  std::uint64_t total = 0;
  auto state = read_on(fd, sha_, total, std::numeric_limits<std::uint64_t>::max(), after);
  ::close(fd);
  if (!state) return std::unexpected(std::move(state.error()));
  return sha_.finish_hex();
}

std::expected<FileHasher::Step, std::string> FileHasher::resume(PartialFileHash part, std::uint64_t budget,
                                                                struct stat* after) {
  // The part is owned by value: on an error or at the end its destructor closes the descriptor,
  // otherwise it goes back to the caller with its digest and total advanced.
  auto state = read_on(part.fd_, part.sha_, part.total_, budget, after);
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state) return part.sha_.finish_hex();
  return part;
}

std::expected<bool, std::string> FileHasher::read_on(int fd, Sha256& sha, std::uint64_t& total, std::uint64_t budget,
                                                     struct stat* after) {
  struct stat st {};
  bool at_end = false;  // st was taken after the last byte was read
  for (std::uint64_t taken = 0;;) {
    // The budget is checked between reads, so a call may exceed it by less than one buffer, and a
    // budget of 0 reads nothing. False means only that the end was not seen yet, even if the last
    // byte was just read.
    if (taken >= budget) return false;
    const ssize_t n = ::read(fd, buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    sha.update(buffer_.get(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    taken += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < kBufferSize) {
      // A short read of a regular file is almost always its end: when the size confirms it, the
      // read that would return nothing is saved (most files in a workspace take one read).
      if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
      // The total spans all resumed calls, not just this one: with 6000 bytes hashed earlier and
      // 4000 now, it matches a size of 10000.
      if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == total) {
        at_end = true;
        break;
      }
    }
  }
  if (after != nullptr) {
    // After a read that returned nothing, st is either unfilled or older than that read, so it is
    // taken again.
    if (!at_end && ::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
    *after = st;
  }
  return true;
}

bool random_bytes(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<std::string, std::string> uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!random_bytes(b)) return std::unexpected("failed to generate a device id");
  // The high four bits become the version, 4, and below the top two bits of byte 8 become the
  // variant, 10: 0xFF turns into 0x4F here and 0xBF there.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  const std::string h = encoding::hex_lower(std::span<const std::uint8_t>(b));
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

}  // namespace tessary::crypto
