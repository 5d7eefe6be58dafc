/*
 * Carries out changes below a workspace root: deleting, setting modes, creating a folder and
 * importing from elsewhere. An operation opens the root at most once, splits the given text into
 * names and reaches entries through descriptors relative to that root. In the operations that take
 * lists, a failure belongs to one item and the rest still run; the results gather the failed paths
 * or error texts. The from_json functions decode the requests and the to_json functions encode the
 * results.
 */
#include "workspace/workspace_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/syserr.hpp"
#include "workspace/beneath.hpp"
#include "workspace/paths.hpp"
#include "workspace/workspace.hpp"

namespace tessary::workspace {
namespace {

using beneath::UniqueFd;

// Up to this many threads set modes, each taking at least this many files.
constexpr std::size_t kModeThreads = 4;
// The quotient sets the thread count: 499 files stay on the calling thread, and 500 are split in
// two where there are at least two cores.
constexpr std::size_t kFilesPerModeThread = 250;

// A workspace entry located beneath the root: its path text and its last name.
struct Entry {
  // For "a/./b/c" this is "a/b/c", with parent_rel "a/b" and name "c". An entry directly under the
  // root has the parent_rel "".
  std::string rel;
  std::string parent_rel;
  std::string name;
};

// The entry of a workspace-relative path; none when it does not resolve or names the root itself.
std::optional<Entry> entry_of(std::string_view given) {
  auto names = relative_names(given);
  if (!names || names->empty()) return std::nullopt;
  Entry e;
  e.rel = join_names(*names, names->size());
  e.parent_rel = join_names(*names, names->size() - 1);
  e.name = names->back();
  return e;
}

// ENOTDIR counts too: when a parent on the way is a file, nothing can lie below it.
bool is_gone(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether something is at the entry (following links that stay inside): 0, or the errno.
int probe_entry(int root_fd, const Entry& e) {
  // O_PATH only locates the entry: it needs no read permission on it and does not wait on a pipe.
  auto fd = beneath::open_at(root_fd, e.rel, O_PATH);
  return fd ? 0 : fd.error();
}

// Only a regular file has its mode changed; a folder, a link or anything else keeps its own.
int chmod_entry(int root_fd, const Entry& e, mode_t mode) {
  auto parent = beneath::open_at(root_fd, e.parent_rel, O_PATH | O_DIRECTORY);
  if (!parent) return parent.error();
  auto changed = beneath::chmod_file(parent->get(), e.name, mode);
  return changed ? 0 : changed.error();
}

// Sets the mode of each file of `paths` and returns those that failed, in order. Paths usually
// come sorted, so neighbours share a folder: each folder is opened once for the run of its files.
std::vector<std::string> set_mode_run(int root_fd, std::span<const std::string> paths, mode_t mode) {
  std::vector<std::string> failed;
  std::optional<std::string> parent_rel;
  // A placeholder: parent_rel starts unset and so differs even from "", which makes the first
  // valid path open its folder.
  std::expected<UniqueFd, int> parent = std::unexpected(ENOENT);
  for (const auto& p : paths) {
    const auto e = entry_of(p);
    if (!e) {
      failed.push_back(p);
      continue;
    }
    if (parent_rel != e->parent_rel) {
      parent = beneath::open_at(root_fd, e->parent_rel, O_PATH | O_DIRECTORY);
      // Remembered even when the open failed, so the next files of the same folder fail without
      // another try.
      parent_rel = e->parent_rel;
    }
    // chmod_file changes a regular file only, so a link is never followed.
    if (!parent || !beneath::chmod_file(parent->get(), e->name, mode)) failed.push_back(p);
  }
  return failed;
}

// Deleting aims at an end state: a file that is already gone, or whose root is gone, counts as
// deleted. A path that gives no entry is a failure.
bool delete_file(const std::expected<UniqueFd, int>& root, std::string_view given) {
  const auto e = entry_of(given);
  if (!e) return false;
  if (!root) return is_gone(root.error());
  if (const int err = probe_entry(root->get(), *e); err != 0) return is_gone(err);
  auto parent = beneath::open_at(root->get(), e->parent_rel, O_PATH | O_DIRECTORY);
  if (!parent) return false;
  (void)beneath::chmod_file(parent->get(), e->name, kWritableMode);
  // Without AT_REMOVEDIR a folder is refused, so one listed among the files is reported as failed
  // and stays.
  return ::unlinkat(parent->get(), e->name.c_str(), 0) == 0;
}

bool delete_folder(const std::expected<UniqueFd, int>& root, std::string_view given) {
  const auto e = entry_of(given);
  if (!e) return false;
  if (!root) return is_gone(root.error());
  if (const int err = probe_entry(root->get(), *e); err != 0) return is_gone(err);
  auto parent = beneath::open_at(root->get(), e->parent_rel, O_PATH | O_DIRECTORY);
  if (!parent) return is_gone(parent.error());
  auto removed = beneath::remove_tree(parent->get(), e->name);
  // ENOENT means the folder vanished after the probe, which is the wanted end state as well.
  return removed || removed.error() == ENOENT;
}

// ---- import ------------------------------------------------------------------------------------

using FileId = std::pair<dev_t, ino_t>;

// Compares component by component, so "/a/bc" is not within "/a/b", and a path is within itself.
// No ".." or link is resolved here: callers pass canonical or normalized paths.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Copies from the current offsets to the end of `from` and returns 0 or an errno. Both system
// calls get no explicit offset and so advance the descriptors' own; if the first gives up partway,
// sendfile goes on from there instead of starting again.
int copy_contents(int from, int to) {
  for (;;) {
    // At most 1 GiB is asked for, and a call may copy less, so the loop runs until 0 marks the end
    // of the file.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These four mean that the call does not work for this pair of files or this kernel, so
    // sendfile gets its turn. Others, such as a full disk, would fail there as well and are
    // returned.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

// Copies one source tree at a time, with copy_tree and copy_folder calling each other down the
// levels. Outcomes go straight into the caller's ImportOutcome, which must outlive the object. An
// error is recorded for its entry and the siblings go on, so a folder may end up partly copied.
class Importer {
 public:
  explicit Importer(ImportOutcome& out) : out_(out) {}

  // Copies `source` to the entry `name` of the workspace folder `dst_dir`.
  void copy_tree(const std::filesystem::path& source, int dst_dir, const std::string& name, const std::string& rel) {
    struct stat st {};
    // stat follows links: what a link points to is copied, not the link, and a dangling link
    // becomes an error.
    if (::stat(source.c_str(), &st) != 0) return error(rel, last_os_error());
    if (S_ISDIR(st.st_mode)) return copy_folder(source, st, dst_dir, name, rel);
    copy_file(source, dst_dir, name, rel);
  }

 private:
  void error(const std::string& path, std::string text) { out_.errors.push_back({path, std::move(text)}); }

  void copy_folder(const std::filesystem::path& source, const struct stat& st, int dst_dir, const std::string& name,
                   const std::string& rel) {
    // Device and inode identify the folder whatever path led to it; path text would differ on each
    // pass through a link.
    const FileId id{st.st_dev, st.st_ino};
    // A link back to a folder on the current path would be copied again at every level.
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return error(rel, os_error(ELOOP));
    // An existing entry is accepted here, and the open that follows decides: a folder is filled
    // further, while a file or a link of that name is refused.
    if (::mkdirat(dst_dir, name.c_str(), 0777) != 0 && errno != EEXIST) return error(rel, last_os_error());
    UniqueFd target{::openat(dst_dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!target) return error(rel, beneath::error_text(errno));
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) return error(rel, last_os_error());
    // The names are collected first so that the source folder is closed before the descent. A deep
    // tree then holds one descriptor per level, the target's, instead of two.
    std::vector<std::string> children;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call. After an error the names read so far are still copied.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) error(rel, last_os_error());
        break;
      }
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") children.emplace_back(n);
    }
    ::closedir(dir);
    // Held only during the descent: a folder linked twice side by side is copied twice, and only
    // one that leads back into itself is stopped.
    ancestors_.push_back(id);
    for (const auto& child : children) {
      // The raw name goes to the disk and the UTF-8 form only into the reported path, so a name
      // that is not valid UTF-8 keeps its bytes.
      copy_tree(source / child, target.get(), child, rel + "/" + encoding::lossy_utf8(child));
    }
    ancestors_.pop_back();
  }

  void copy_file(const std::filesystem::path& source, int dst_dir, const std::string& name, const std::string& rel) {
    // O_NONBLOCK: a pipe among the sources must not hang the import; it is refused below.
    UniqueFd from{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (!from) return error(rel, last_os_error());
    struct stat st {};
    // Asked of the open descriptor, not the path, so the type and mode belong to the very file
    // that is read.
    if (::fstat(from.get(), &st) != 0) return error(rel, last_os_error());
    if (!S_ISREG(st.st_mode)) return error(rel, "not a regular file");
    // The file is open to its owner alone while it fills, and gets the source's mode once the
    // contents are complete. O_NOFOLLOW makes a link at the target an error instead of writing
    // through it.
    UniqueFd to{::openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!to) return error(rel, beneath::error_text(errno));
    if (const int err = copy_contents(from.get(), to.get()); err != 0) return error(rel, os_error(err));
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    if (::fchmod(to.get(), st.st_mode & 07777) != 0) return error(rel, last_os_error());
    // Some file systems report a failed write only at close, so the result is checked before the
    // file is listed as copied. release() gives up ownership so that the descriptor is not closed
    // twice.
    if (::close(to.release()) != 0) return error(rel, last_os_error());
    out_.copied.push_back(rel);
  }

  ImportOutcome& out_;
  // The folders from the top of the source down to the one being copied, not all those visited;
  // pushes and pops pair up, so it is empty between sources.
  std::vector<FileId> ancestors_;
};

// The last name of a source, none for "/", "", "." and "..".
std::optional<std::string> source_name(std::string_view source) {
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  // "/srv/a//" has become "/srv/a" and gives "a"; "/" keeps its one character, which leaves an
  // empty name and so none.
  const auto slash = source.rfind('/');
  const auto name = slash == std::string_view::npos ? source : source.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace

// ---- records -------------------------------------------------------------------------------------

std::expected<DeletePayload, std::string> DeletePayload::from_json(const json::Value& v) {
  DeletePayload p;
  // The count equals the number of fields named below, here and in the other three decoders; keep
  // them in step when adding a field.
  json::Fields f(v, "DeletePayload", 3);
  f.req("folderPath", p.folder_path).req("paths", p.paths).opt("folders", p.folders);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return p;
}

std::expected<SetWritablePayload, std::string> SetWritablePayload::from_json(const json::Value& v) {
  SetWritablePayload p;
  json::Fields f(v, "SetWritablePayload", 3);
  f.req("folderPath", p.folder_path).req("paths", p.paths).opt("writable", p.writable);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return p;
}

std::expected<CreateFolderPayload, std::string> CreateFolderPayload::from_json(const json::Value& v) {
  CreateFolderPayload p;
  json::Fields f(v, "CreateFolderPayload", 2);
  f.req("folderPath", p.folder_path).req("relPath", p.rel_path);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return p;
}

std::expected<ImportPayload, std::string> ImportPayload::from_json(const json::Value& v) {
  ImportPayload p;
  json::Fields f(v, "ImportPayload", 5);
  f.req("folderPath", p.folder_path)
      .opt("destRel", p.dest_rel)
      .req("sources", p.sources)
      .opt("probe", p.probe)
      .opt("overwrite", p.overwrite);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return p;
}

json::Ordered FailedResult::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["ok"] = ok;
  j["failed"] = failed;
  return j;
}

json::Ordered CreateFolderResult::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["ok"] = ok;
  // The key is left out on success instead of being sent as null.
  if (error) j["error"] = *error;
  return j;
}

json::Ordered ImportOutcome::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["ok"] = ok;
  j["copied"] = copied;
  j["collisions"] = collisions;
  j["skipped"] = skipped;
  json::Ordered errs = json::Ordered::array();
  for (const auto& e : errors) {
    json::Ordered item = json::Ordered::object();
    item["path"] = e.path;
    item["error"] = e.error;
    errs.push_back(std::move(item));
  }
  j["errors"] = std::move(errs);
  return j;
}

// ---- operations ----------------------------------------------------------------------------------

bool chmod_safe(const std::filesystem::path& root, std::string_view rel, mode_t mode) {
  const auto e = entry_of(rel);
  if (!e) return false;
  auto root_fd = beneath::open_root(root);
  return root_fd && chmod_entry(root_fd->get(), *e, mode) == 0;
}

FailedResult delete_files_impl(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const std::vector<std::string>& folders) {
  // No workspace: every file fails (even with none listed) and no folder is touched.
  if (encoding::is_blank(root.native())) return FailedResult{false, paths};
  FailedResult r;
  {
    // A root that failed to open is passed on with its error, because the helpers treat a missing
    // root as deleted and other errors as failures.
    const auto root_fd = beneath::open_root(root);
    for (const auto& p : paths) {
      if (!delete_file(root_fd, p)) r.failed.push_back(p);
    }
    for (const auto& f : folders) {
      if (!delete_folder(root_fd, f)) r.failed.push_back(f);
    }
  }
  r.ok = r.failed.empty();
  return r;
}

FailedResult set_writable_impl(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               bool writable) {
  if (encoding::is_blank(root.native())) return FailedResult{false, paths};
  const mode_t mode = writable ? kWritableMode : kReadOnlyMode;
  const auto root_fd = beneath::open_root(root);
  // Here an empty list still succeeds, unlike with the blank root above, which gives false even
  // when nothing is listed.
  if (!root_fd) return FailedResult{paths.empty(), paths};
  // Each file costs a few system calls and nothing else, so a long list is shared among a few
  // threads in contiguous runs; the failures are joined back in the order of `paths`.
  const std::size_t workers =
      std::clamp<std::size_t>(paths.size() / kFilesPerModeThread, 1,
                              std::min<std::size_t>(kModeThreads, std::max(1u, std::thread::hardware_concurrency())));
  // Each run writes only its own slot, so the threads need no lock.
  std::vector<std::vector<std::string>> failed(workers);
  const auto run = [&](std::size_t w) {
    // Neighbouring runs share a bound, so no file is missed or taken twice: 1001 files in 4 runs
    // give 250, 250, 250 and 251.
    const auto from = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() * w / workers);
    const auto to = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() * (w + 1) / workers);
    failed[w] = set_mode_run(root_fd->get(), std::span(from, to), mode);
  };
  {
    std::vector<std::jthread> threads;
    // Run 0 belongs to the calling thread. When a thread fails to start, the count is not advanced
    // and so names the first run without one.
    std::size_t started = 1;
    try {
      for (; started < workers; ++started) threads.emplace_back(run, started);
    } catch (...) {
      // Fewer threads than asked for: this one takes the runs left over.
    }
    run(0);
    for (std::size_t w = started; w < workers; ++w) run(w);
  }  // joins
  FailedResult r;
  for (auto& list : failed) std::move(list.begin(), list.end(), std::back_inserter(r.failed));
  r.ok = r.failed.empty();
  return r;
}

CreateFolderResult create_folder_impl(const CreateFolderPayload& payload) {
  auto fail = [](std::string text) { return CreateFolderResult{false, std::move(text)}; };
  if (encoding::is_blank(payload.folder_path)) return fail("No workspace folder is set.");
  const auto names = relative_names(payload.rel_path);
  if (!names) return fail("Invalid folder name.");
  const auto slash = payload.rel_path.rfind('/');
  const std::string name = slash == std::string::npos ? payload.rel_path : payload.rel_path.substr(slash + 1);
  const auto exists = fmt::format("An item named \"{}\" already exists here.", name);
  if (names->empty()) return fail(exists);  // the workspace folder itself

  auto root = beneath::open_root(payload.folder_path);
  if (!root) {
    if (is_gone(root.error())) return fail("The containing folder no longer exists.");
    return fail(fmt::format("The folder could not be created ({}).", os_error(root.error())));
  }
  // Built from the names directly because entry_of gives none both for an invalid path and for the
  // root, which have different messages here.
  const Entry e{join_names(*names, names->size()), join_names(*names, names->size() - 1), names->back()};
  // A missing entry is the normal case. Errors other than EXDEV are left to the calls below, which
  // have their own messages.
  const int found = probe_entry(root->get(), e);
  if (found == 0) return fail(exists);
  if (found == EXDEV) return fail("Invalid folder name.");

  auto parent = beneath::open_at(root->get(), e.parent_rel, O_PATH | O_DIRECTORY);
  if (!parent && parent.error() == ENOENT) return fail("The containing folder no longer exists.");
  if (!parent && parent.error() == EXDEV) return fail("Invalid folder name.");
  if (!parent) return fail(fmt::format("The folder could not be created ({}).", os_error(parent.error())));
  // Only the last folder is made; a missing parent is an error, unlike in an import. EEXIST is
  // handled despite the probe, as another process may create the entry in between. The umask
  // narrows the 0777.
  if (::mkdirat(parent->get(), e.name.c_str(), 0777) != 0) {
    const int err = errno;
    if (err == ENOENT) return fail("The containing folder no longer exists.");
    if (err == EEXIST) return fail(exists);
    return fail(fmt::format("The folder could not be created ({}).", os_error(err)));
  }
  return CreateFolderResult{true, std::nullopt};
}

// Takes each source through the same steps: name it, skip it if it overlaps the workspace, look at
// the target, then report, skip or replace and copy. With `probe` set the loop moves on before
// anything is removed or created, so only the lists are filled.
ImportOutcome import_impl(const ImportPayload& payload) {
  ImportOutcome out;
  auto fail = [&](std::string path, std::string text) {
    out.errors.push_back({std::move(path), std::move(text)});
    out.ok = false;
    return out;
  };

  std::error_code ec;
  // Made canonical because it is compared with canonical source paths below; a root reached
  // through a link would not match them.
  const auto root = payload.folder_path.empty() || payload.folder_path.find('\0') != std::string::npos
                        ? std::filesystem::path()
                        : std::filesystem::canonical(payload.folder_path, ec);
  auto root_fd = root.empty() || ec ? std::expected<UniqueFd, int>(std::unexpected(ENOENT)) : beneath::open_root(root);
  if (!root_fd) return fail(payload.folder_path, "Workspace folder not found.");

  const std::string_view dest_rel = payload.dest_rel;
  if (!dest_rel.empty() && (dest_rel.front() == '/' || dest_rel.find('\\') != std::string_view::npos ||
                            dest_rel.find('\0') != std::string_view::npos)) {
    return fail(payload.dest_rel, "Invalid destination folder.");
  }
  std::vector<std::string> dest_names;
  for (std::size_t start = 0; start <= dest_rel.size();) {
    const auto end = std::min(dest_rel.find('/', start), dest_rel.size());
    const auto seg = dest_rel.substr(start, end - start);
    start = end + 1;
    if (seg.empty()) continue;
    if (seg == "..") return fail(payload.dest_rel, "Invalid destination folder.");
    dest_names.emplace_back(seg);
  }
  const std::string dest_path_rel = join_names(dest_names, dest_names.size());
  auto dest = root;
  for (const auto& n : dest_names) dest /= n;
  // The loop above keeps "." segments, which would upset the component comparison in within.
  dest = paths::normalize_lexically(dest);
  std::string_view rel_prefix = dest_rel;
  while (!rel_prefix.empty() && rel_prefix.front() == '/') rel_prefix.remove_prefix(1);
  while (!rel_prefix.empty() && rel_prefix.back() == '/') rel_prefix.remove_suffix(1);

  Importer importer(out);
  for (const auto& source : payload.sources) {
    if (source.find('\0') != std::string::npos) {
      out.errors.push_back({source, os_error(EINVAL)});
      continue;
    }
    const auto raw_name = source_name(source);
    if (!raw_name) {
      out.errors.push_back({source, "Unnamed source."});
      continue;
    }
    const std::string name = encoding::lossy_utf8(*raw_name);

    std::error_code src_ec;
    const auto canon = std::filesystem::canonical(source, src_ec);
    // Both directions count. With the root "/home/ws", the source "/home/ws/a" is already inside,
    // and the source "/home" holds the destination and would be copied into itself.
    if (!src_ec && (within(canon, root) || within(dest, canon))) {
      out.skipped.push_back(name);
      continue;
    }

    // What is at the target now (the destination folder may not exist yet).
    bool exists = false;
    // Looked up for each source, since earlier ones change the folder: with "/a/x" and "/b/x" the
    // second finds the first's copy, and skips or replaces it.
    auto dest_fd = beneath::open_at(root_fd->get(), dest_path_rel, O_PATH | O_DIRECTORY);
    if (dest_fd) {
      struct stat st {};
      // A link counts as present even if it dangles, because it occupies the name.
      exists = ::fstatat(dest_fd->get(), raw_name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else if (!is_gone(dest_fd.error())) {
      out.errors.push_back({name, beneath::error_text(dest_fd.error())});
      continue;
    }

    // Asked before `overwrite`, so a probe lists the collision even when overwriting is allowed.
    if (exists && payload.probe) {
      out.collisions.push_back(name);
      continue;
    }
    if (exists && !payload.overwrite) {
      out.skipped.push_back(name);
      continue;
    }
    if (payload.probe) continue;
    if (exists) {
      // The old entry goes first, so an imported folder replaces it and is not merged with its
      // files. One that vanished meanwhile is no error.
      if (auto removed = beneath::remove_tree(dest_fd->get(), *raw_name); !removed && removed.error() != ENOENT) {
        out.errors.push_back({name, beneath::error_text(removed.error())});
        continue;
      }
    }

    const std::string rel = rel_prefix.empty() ? name : fmt::format("{}/{}", rel_prefix, name);
    // Reached only for a source about to be copied, so an import whose sources are all skipped
    // creates no destination folder.
    auto target_dir = beneath::make_folders(root_fd->get(), dest_path_rel);
    if (!target_dir) {
      out.errors.push_back({rel, beneath::error_text(target_dir.error())});
      continue;
    }
    importer.copy_tree(source, target_dir->get(), *raw_name, rel);
  }
  // Skipped sources and collisions do not count as failures.
  out.ok = out.errors.empty();
  return out;
}

}  // namespace tessary::workspace
