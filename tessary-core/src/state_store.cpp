/*
 * Replaces a file through a temporary and a rename, reads files whole, and hands out one mutex per
 * path. A write sets and checks the temporary's mode while it is still empty, and only then writes
 * the bytes, syncs if asked and renames, so no content reaches a file whose mode is not settled.
 * write_atomic takes no lock itself, so a caller that reads, changes and writes back must hold
 * lock_path around the whole sequence.
 */
#include "state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "crypto.hpp"
#include "encoding.hpp"
#include "syserr.hpp"

namespace tessary::state_store {
namespace {

std::atomic<testing::ModeProbe> g_mode_probe{nullptr};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may accept fewer bytes than offered: if it takes 4 of 10, the next pass offers the
// remaining 6.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(last_os_error());
  if (::fsync(dir.fd) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options) {
  const auto folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }

  std::array<std::uint8_t, 8> rnd{};
  if (!crypto::random_bytes(rnd)) return std::unexpected("failed to name a temporary file");
  const auto temp = folder / fmt::format("{}.{}.tmp", target.filename().string(),
                                         encoding::hex_lower(std::span<const std::uint8_t>(rnd)));

  const mode_t create_mode = (options.owner_only || options.verify_owner_only) ? 0600 : 0666;
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode)};
  if (file.fd < 0) return std::unexpected(last_os_error());

  // The error text is passed in as an argument, so errno is read before unlink can change it.
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };

  // The umask can only clear bits of the mode given to open, so this restores exactly 0600 if it
  // took owner bits away.
  if (options.owner_only && ::fchmod(file.fd, 0600) != 0) return fail(last_os_error());
  if (options.verify_owner_only) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(last_os_error());
    unsigned mode = st.st_mode & 07777;
    if (auto probe = g_mode_probe.load()) mode = probe(mode);
    if ((mode & 0077) != 0) {
      return fail(fmt::format("{} was created with mode {:o}; this filesystem cannot hold it owner-only",
                              temp.string(), mode & 0777));
    }
  }
  if (auto w = write_all(file.fd, bytes); !w) return fail(w.error());
  if (options.sync && ::fsync(file.fd) != 0) return fail(last_os_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_os_error());
  // The target is already replaced at this point, so an error from this step does not mean the old
  // content is still there.
  if (options.sync_folder) {
    if (auto s = sync_folder(folder); !s) return s;
  }
  return {};
}

std::filesystem::path state_file_path(const config::TessaryDirs& dirs, std::string_view key) {
  return dirs.path() / "client-state" / (crypto::sha256_hex(key) + ".json");
}

// The registry mutex covers only the lookup, so waiting for one file does not block callers of
// others. Entries are never removed, which keeps the mutex alive after the guard ends. Paths are
// compared as cleaned text: "a/../b" and "b" share a mutex, but links are not resolved. A thread
// must not ask again for a path it already holds.
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* m;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[std::filesystem::absolute(path).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock(*m);
}

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist and counts
    // as missing too.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(last_os_error());
  }
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

namespace testing {
void set_mode_probe(ModeProbe probe) { g_mode_probe.store(probe); }
}  // namespace testing

}  // namespace tessary::state_store
