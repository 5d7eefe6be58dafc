/*
 * Reads state files and replaces them so that a reader meets either the old or the new contents. A
 * replacement is first written to a randomly named temporary in the target's own folder;
 * PendingReplacement then holds it until commit renames or links it into place, or the destructor
 * deletes it. write_atomic runs both steps at once. Temporaries left by a crash are swept by age
 * before a new one is made. lock_path gives one mutex per path within the process, which callers
 * hold across their own read, change and write.
 */
#include "state/state_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/syserr.hpp"
#include "state/crypto.hpp"

namespace tessary::state_store {
namespace {

// Null outside tests. When set, it replaces the mode seen by the owner-only check, so a filesystem
// that ignores permissions can be imitated.
std::atomic<testing::ModeProbe> g_mode_probe{nullptr};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write may accept fewer bytes than offered; an interrupted call is repeated with
// the same remainder.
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

constexpr std::size_t kReadPadding = 64;  // what a forward reader adds after the text

// The whole file, read straight into one buffer sized by the file's length with room for a forward
// reader's padding: a large state file (a depot tree, the hash cache) is never copied while it grows.
std::expected<std::string, std::string> read_all(int fd) {
  struct stat st {};
  // Only a regular file's size is used; for anything else, or when fstat fails, the buffer starts
  // small and grows.
  const std::size_t expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  std::string data;
  // Reserved up front, so a forward reader can append its padding without moving the text.
  data.reserve(expected + kReadPadding);
  // A 100-byte file gets 101 bytes: the first read can return 100, and the next, with one byte of
  // room, returns 0 and ends the loop without growing.
  data.resize(expected + 1);  // the byte past the expected length shows the end
  std::size_t size = 0;
  for (;;) {
    // Also keeps the read length above zero, since a zero-length read returns 0 and would look
    // like the end. A full 101-byte buffer grows by 65536; beyond 64 KiB the size doubles.
    if (size == data.size()) data.resize(size + std::max<std::size_t>(size, 64 * 1024));  // grown since
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  data.resize(size);
  return data;
}

// "{name}.{16 lower-case hex}.tmp", as write_atomic names its temporaries of `name`.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The exact length is checked first, so the indexing below stays in range. For "credkey" it is 7
  // + 1 + 16 + 4 = 28.
  if (entry.size() != name.size() + 1 + 16 + kSuffix.size()) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.' || !entry.ends_with(kSuffix)) return false;
  const auto hex = entry.substr(name.size() + 1, 16);
  return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Best effort: failures are ignored, and a leftover is tried again at the next call. The age limit
// spares temporaries that another writer may still be filling.
void remove_temporaries(const std::filesystem::path& target, std::chrono::seconds min_age) {
  const auto folder = target.parent_path();
  const std::string name = target.filename().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only on success, so it is closed by hand here.
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temporary_of(e->d_name, name)) continue;
    struct stat st {};
    // Links are not followed, so the age and type are those of the entry itself, and only regular
    // files are removed.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (now - modified >= min_age) stale.emplace_back(e->d_name);
  }
  // Deleted after the listing ends, because removing entries while readdir is running may affect
  // what it returns.
  for (const auto& entry : stale) (void)::unlinkat(fd, entry.c_str(), 0);
  ::closedir(dir);  // closes fd
}

// Flushing a file does not make its name durable; after a rename or link the folder itself must be
// flushed too.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(last_os_error());
  if (::fsync(dir.fd) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options) {
  auto pending = prepare_replacement(target, bytes, options);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return pending->commit();
}

// Clears the source's flag, so only one object is left to commit or delete the temporary.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      options_(other.options_),
      pending_(std::exchange(other.pending_, false)) {}

PendingReplacement::~PendingReplacement() {
  if (pending_) ::unlink(temp_.c_str());
}

std::expected<void, std::string> PendingReplacement::commit() {
  // Cleared before any work, so a second commit is refused and the destructor leaves the file
  // alone; each path below deals with the temporary itself.
  if (!std::exchange(pending_, false)) return std::unexpected(std::string("the replacement was already committed"));
  if (options_.keep_existing) {
    const bool linked = ::link(temp_.c_str(), target_.c_str()) == 0;
    // Saved at once, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp_.c_str());
    if (!linked && err != EEXIST) return std::unexpected(os_error(err));
    // The target already exists and is kept: this counts as success, and the new bytes are
    // discarded.
    if (!linked) return {};
  } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    auto error = last_os_error();
    ::unlink(temp_.c_str());
    return std::unexpected(std::move(error));
  }
  if (options_.sync_folder) {
    if (auto s = sync_folder(target_.parent_path()); !s) return s;
  }
  return {};
}

std::expected<PendingReplacement, std::string> prepare_replacement(const std::filesystem::path& target,
                                                                   std::string_view bytes,
                                                                   const WriteOptions& options) {
  const auto folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  remove_temporaries(target, kStaleTemporaryAge);

  std::array<std::uint8_t, 8> rnd{};
  if (!crypto::random_bytes(rnd)) return std::unexpected("failed to name a temporary file");
  // Placed beside the target because rename and link work only within one filesystem.
  const auto temp = folder / fmt::format("{}.{}.tmp", target.filename().string(),
                                         encoding::hex_lower(std::span<const std::uint8_t>(rnd)));

  const mode_t create_mode = (options.owner_only || options.verify_owner_only) ? 0600 : 0666;
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode)};
  if (file.fd < 0) return std::unexpected(last_os_error());

  // The error text is built by the caller before this runs, so the unlink cannot change the errno
  // it reports.
  auto fail = [&](std::string error) -> std::expected<PendingReplacement, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };

  // The mode given to open is reduced by the umask; this sets exactly 0600 whatever the umask is.
  if (options.owner_only && ::fchmod(file.fd, 0600) != 0) return fail(last_os_error());
  if (options.verify_owner_only) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(last_os_error());
    unsigned mode = st.st_mode & 07777;
    if (auto probe = g_mode_probe.load()) mode = probe(mode);
    // Checked before any byte is written, so the contents never enter a file others may read. Mode
    // 0644 & 0077 gives 0044 and is refused; 0600 gives 0.
    if ((mode & 0077) != 0) {
      return fail(fmt::format("{} was created with mode {:o}; this filesystem cannot hold it owner-only",
                              temp.string(), mode & 0777));
    }
  }
  if (auto w = write_all(file.fd, bytes); !w) return fail(w.error());
  // Flushed before commit, so after a crash the final name cannot refer to contents that never
  // reached the disk.
  if (options.sync && ::fsync(file.fd) != 0) return fail(last_os_error());
  return PendingReplacement(target, temp, options);
}

std::filesystem::path state_file_path(const config::TessaryDirs& dirs, std::string_view key) {
  // Hashing gives a file name of fixed length, whatever characters or slashes the key contains.
  return dirs.path() / "client-state" / (crypto::sha256_hex(key) + ".json");
}

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* m;
  {
    std::lock_guard guard(registry_mutex);
    // Normalised, so "a/../b" and "b" share one mutex. Links are not resolved, so two names for
    // one file get separate ones.
    auto& slot = registry[std::filesystem::absolute(path).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  // Waits only after the registry is released, so a held path does not block others. Entries are
  // never removed, which keeps the pointer valid. The mutex is not recursive: a thread must not
  // ask for a path it already holds.
  return std::unique_lock(*m);
}

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    // A missing file or parent folder is an empty result, not an error; an existing empty file
    // gives an empty string instead.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(last_os_error());
  }
  auto data = read_all(file.fd);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::optional<std::string>(std::move(*data));
}

std::expected<std::optional<std::string>, std::string> read_private_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe put at the name must not hang the open; it is refused below.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    if (errno == ELOOP) return std::unexpected(fmt::format("{} is a symbolic link; refusing to read it", path.string()));
    return std::unexpected(last_os_error());
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  // Access for group and others is removed rather than refused: 0644 & 0700 leaves 0600. If that
  // fails, nothing is read.
  if ((st.st_mode & 0077) != 0 && ::fchmod(file.fd, st.st_mode & 0700) != 0) return std::unexpected(last_os_error());
  auto data = read_all(file.fd);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::optional<std::string>(std::move(*data));
}

namespace testing {
void set_mode_probe(ModeProbe probe) { g_mode_probe.store(probe); }
}  // namespace testing

}  // namespace tessary::state_store
