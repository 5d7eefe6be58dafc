#pragma once
// File-system access confined to a workspace root.
//
// Every write, delete and permission change inside a workspace opens its target through these
// calls: names are resolved beneath the root's descriptor, symbolic links that stay inside the
// workspace are followed, and one that leads outside fails with EXDEV instead of being followed out
// (openat2 with RESOLVE_BENEATH; on kernels without it, a walk that refuses every link).
// Errors are errno values; error_text turns them into the texts callers report.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::beneath {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Opens the workspace root folder itself (a link naming the root is followed).
std::expected<UniqueFd, int> open_root(const std::filesystem::path& root);

// Opens `rel` ("a/b/c", names without "..", "" for the root itself) beneath root_fd with `flags`
// (O_CLOEXEC is added). O_NOFOLLOW in flags applies to the last name only.
std::expected<UniqueFd, int> open_at(int root_fd, std::string_view rel, int flags);

// Opens `rel` beneath root_fd as open_at does, but follows no symbolic link at all: a link at any
// name of the path, the last included, fails with ELOOP. For reads that must see only the
// workspace's own files, as the scan does.
std::expected<UniqueFd, int> open_no_links(int root_fd, std::string_view rel, int flags);

// Opens the folder `rel` beneath root_fd, creating every missing folder on the way (0777 less the
// umask). Links that stay inside are followed as by open_at.
std::expected<UniqueFd, int> make_folders(int root_fd, std::string_view rel);

// Removes the entry `name` of the folder dir_fd: a folder with everything inside it, anything else
// (a link included) as a single entry. Links are never followed. ENOENT when nothing is there.
std::expected<void, int> remove_tree(int dir_fd, const std::string& name);

// Sets the permission bits of `name` in the folder dir_fd when it is a regular file, through a
// descriptor of the file itself. Anything else keeps its mode and fails: a folder with EISDIR, a
// link (never followed) with ELOOP, any other kind of entry with EINVAL.
std::expected<void, int> chmod_file(int dir_fd, const std::string& name, mode_t mode);

// The text of a failure: "leads outside the workspace folder" for EXDEV, else the system's text.
std::string error_text(int err);

namespace testing {
// Resolves as on a kernel without openat2 (every link refused) while `on`.
void force_walk(bool on);
}  // namespace testing

}  // namespace tessary::beneath
