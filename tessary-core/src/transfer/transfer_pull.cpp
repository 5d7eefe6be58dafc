// Pull orchestration: claim the folder, check the origin, prepare every file (skip the current
// ones, make missing folders), plan archive batches and single downloads, run them four at a time
// and gather one result in request order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/encoding.hpp"
#include "base/json_forward.hpp"
#include "transfer/transfer.hpp"
#include "transfer/transfer_download.hpp"
#include "workspace/beneath.hpp"
#include "workspace/paths.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_hash.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::transfer {
namespace {

constexpr std::uint64_t kSingleAbove = 32ull << 20;  // bigger files go alone
constexpr std::uint64_t kBatchBytes = 256ull << 20;
constexpr std::uint64_t kUnknownSize = 1ull << 20;  // counted for a file without a size
constexpr std::size_t kBatchFiles = 500;
constexpr std::size_t kConcurrentTransfers = 4;
constexpr std::string_view kTaskFailed = "Transfer task failed.";

std::mutex active_pulls_mutex;
std::set<std::string> active_pulls;  // guarded by active_pulls_mutex

PullResult whole_failure(std::string text) {
  PullResult r;
  r.ok = false;
  r.errors.push_back(FileError{"", std::move(text)});
  return r;
}

// The folder part of a slash-separated text, trailing slashes dropped ("a//b/c" gives "a//b",
// "a//b" gives "a", "c" gives "").
std::string_view parent_text(std::string_view rel) {
  const auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {};
  rel = rel.substr(0, slash);
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  return rel;
}

bool has_entry(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// One task of the pull: an archive batch or a single download.
struct Task {
  bool batch = false;
  std::vector<PullWork> work;
};

// Where a file of the request stands after preparation.
struct Prepared {
  std::optional<std::string> rel;           // the target's names joined by "/"; none: "Invalid path."
  std::string destination;                  // the workspace folder joined with `rel`
  std::optional<struct stat> st;            // the target's metadata when it exists
  std::optional<ContentHash> current_hash;  // of the existing target, when it was wanted
};

// The folder part and the last name of a target's names ("a/b", "c" for "a/b/c"; "", "c" for "c").
std::string_view rel_folder(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}
std::string_view rel_name(std::string_view rel) { return rel.substr(rel.rfind('/') + 1); }

// Removes the entry `name` of the folder `parent_fd` when it is a download's temporary file: named
// as one, and no folder.
void remove_if_temporary(int parent_fd, const std::string& name) {
  struct stat st {};
  if (is_download_temporary(name) && ::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode))
    (void)::unlinkat(parent_fd, name.c_str(), 0);
}

class Pull {
 public:
  Pull(std::string_view folder, const std::vector<PullFile>& files, hashcache::SharedHashCache& cache)
      : folder_(folder), files_(files), cache_(cache), prepared_(files.size()), handed_(files.size()) {
    folder_slash_ = folder_.native();
    if (!folder_slash_.empty() && !folder_slash_.ends_with('/')) folder_slash_ += '/';
  }

  // Resolves every target and finds the hashes of the existing ones that have an expected hash:
  // from the cache, or hashed in parallel (and cached).
  void examine() {
    std::vector<std::pair<std::size_t, std::string>> wanted;  // position, cache key
    // The folder of the previous target and whether it was there: nothing below a missing folder
    // can exist, so its files are not looked up one by one (a request lists a folder's files
    // together).
    std::optional<std::string> folder;
    bool folder_found = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      Prepared& p = prepared_[i];
      const auto names = workspace::relative_names(files_[i].path);
      if (!names || names->empty()) continue;
      p.rel = workspace::join_names(*names, names->size());
      p.destination = folder_slash_ + *p.rel;
      const std::string_view parent = rel_folder(*p.rel);
      struct stat st {};
      if (!parent.empty() && folder != parent) {
        folder = std::string(parent);
        folder_found = ::stat((folder_slash_ + *folder).c_str(), &st) == 0;
      }
      if (!parent.empty() && !folder_found) continue;
      if (::stat(p.destination.c_str(), &st) != 0) continue;
      p.st = st;
      if (files_[i].hash) wanted.emplace_back(i, workspace::cache_key(p.destination, st));
    }
    std::vector<workspace::PendingFile> pending;
    {
      std::lock_guard lock(cache_.mutex);
      for (auto& [i, key] : wanted) {
        if (auto hit = cache_.state.entries.find(key); hit != cache_.state.entries.end())
          prepared_[i].current_hash = hit->second;
        else
          pending.push_back(workspace::PendingFile{prepared_[i].destination, std::move(key), {i}});
      }
    }
    if (pending.empty()) return;
    auto hashed = workspace::hash_pending(std::move(pending));
    std::lock_guard lock(cache_.mutex);
    for (auto& r : hashed) {
      // A file that changed while it was read has no trustworthy hash: it is transferred.
      if (!r.hash || !r.cacheable) continue;
      ContentHash hash(*r.hash);
      prepared_[r.file.index_path.front()].current_hash = hash;
      cache_.state.entries.insert_or_assign(std::move(r.file.key), std::move(hash));
    }
  }

  // Turns every file into a work item, a preparation failure, or nothing (already current).
  void prepare(int root_fd) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const PullFile& f = files_[i];
      Prepared& p = prepared_[i];
      if (!p.rel) {
        errors_.emplace(i, FileError{f.path, "Invalid path."});
        continue;
      }
      if (p.st && f.hash && p.current_hash && *p.current_hash == *f.hash) continue;  // up to date
      if (!make_parent(root_fd, i)) {
        errors_.emplace(i, FileError{f.path, "Could not create folder."});
        continue;
      }
      work_.push_back(PullWork{f.size_bytes, f.path, f.url, std::move(p.destination), *p.rel, f.hash, i,
                               p.st.has_value()});
    }
    drop_repeated_targets();
  }

  // Removes what pulls that never finished (a killed process) left in the folders of this
  // request: every entry named like a download's temporary file, unless it is one of the
  // requested files itself; folders stay. No download into these folders is running in this
  // process: the pull's claim keeps every other one out.
  void remove_leftover_temporaries(int root_fd) const {
    // folder -> the requested names in it that are named like temporaries (only those can meet a
    // leftover's name); a request lists a folder's files together, so each folder is looked up
    // once for its run of files.
    std::map<std::string, std::set<std::string>> folders;
    std::set<std::string>* names = nullptr;
    std::string_view current;
    for (const auto& p : prepared_) {
      if (!p.rel) continue;
      const std::string_view folder = rel_folder(*p.rel);
      if (names == nullptr || folder != current) {
        names = &folders[std::string(folder)];
        current = folder;
      }
      if (const auto name = rel_name(*p.rel); is_download_temporary(name)) names->emplace(name);
    }
    for (const auto& [rel, requested] : folders) {
      auto fd = beneath::open_at(root_fd, rel, O_RDONLY | O_DIRECTORY);
      if (!fd) continue;
      DIR* dir = ::fdopendir(fd->get());
      if (dir == nullptr) continue;
      fd->release();
      std::vector<std::string> leftovers;
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (is_download_temporary(name) && !requested.contains(std::string(name))) leftovers.emplace_back(name);
      }
      for (const auto& name : leftovers) remove_if_temporary(::dirfd(dir), name);
      ::closedir(dir);
    }
  }

  std::vector<PullWork>& work() { return work_; }
  // Whether each file of the request went to a task (or lost its place to a later one of its target).
  std::vector<bool>& handed() { return handed_; }
  std::map<std::size_t, FileError>& errors() { return errors_; }
  std::vector<std::string>& dirs_created() { return dirs_created_; }

 private:
  // Makes the target's missing folders. A folder found or made for the file before is not looked
  // up again: should it go meanwhile, the download into it fails.
  bool make_parent(int root_fd, std::size_t i) {
    const Prepared& p = prepared_[i];
    const std::string_view parent = rel_folder(*p.rel);
    if (ready_folder_ && *ready_folder_ == parent) return true;
    std::string_view parent_path(p.destination);
    parent_path.remove_suffix(std::min(parent_path.size(), rel_name(*p.rel).size() + 1));
    while (parent_path.size() > 1 && parent_path.back() == '/') parent_path.remove_suffix(1);
    if (has_entry(std::string(parent_path))) {
      ready_folder_ = std::string(parent);
      return true;
    }
    std::string slashed = files_[i].path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> fresh;
    for (auto a = parent_text(slashed); !a.empty(); a = parent_text(a)) {
      auto resolved = workspace::resolve_workspace_file(folder_, a);
      if (resolved && !has_entry(*resolved)) fresh.push_back(encoding::lossy_utf8(a));
    }
    if (!beneath::make_folders(root_fd, parent)) return false;
    dirs_created_.insert(dirs_created_.end(), fresh.begin(), fresh.end());
    ready_folder_ = std::string(parent);
    return true;
  }

  // Two entries with one target ("a/b" and "a//b") are never written at once: the later wins and
  // the earlier ends as a lost task.
  void drop_repeated_targets() {
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t w = 0; w < work_.size(); ++w) last[work_[w].rel] = w;
    if (last.size() == work_.size()) return;
    std::vector<PullWork> kept;
    for (std::size_t w = 0; w < work_.size(); ++w) {
      if (last[work_[w].rel] == w) kept.push_back(std::move(work_[w]));
      else handed_[work_[w].index] = true;
    }
    work_ = std::move(kept);
  }

  std::filesystem::path folder_;
  std::string folder_slash_;  // the folder as given, ending in "/" unless empty
  std::optional<std::string> ready_folder_;  // the last target folder found or made
  const std::vector<PullFile>& files_;
  hashcache::SharedHashCache& cache_;
  std::vector<Prepared> prepared_;
  std::vector<PullWork> work_;
  std::vector<bool> handed_;  // by position in the request
  std::map<std::size_t, FileError> errors_;
  std::vector<std::string> dirs_created_;
};

// Runs the tasks with at most four at a time, in order of start; each finished task's hashes go
// into the cache. A slot stays empty for a task that did not finish.
std::vector<std::optional<std::vector<FileDone>>> run_tasks(std::vector<Task>& tasks,
                                                            const pinned_http::Client& client,
                                                            const pinned_http::HeaderMap& headers,
                                                            const std::optional<std::string>& archive_url, int root_fd,
                                                            ProgressState& progress, bool writable,
                                                            hashcache::SharedHashCache& cache, std::stop_token stop) {
  std::vector<std::optional<std::vector<FileDone>>> slots(tasks.size());
  run_bounded(tasks.size(), kConcurrentTransfers, stop, [&](std::size_t t) {
    std::vector<FileDone> done;
    if (tasks[t].batch) {
      done = run_archive_batch(client, *archive_url, headers, root_fd, std::move(tasks[t].work), progress, writable,
                               stop);
    } else {
      done.push_back(
          download_single(client, headers, root_fd, std::move(tasks[t].work.front()), progress, writable, stop));
    }
    {
      std::lock_guard lock(cache.mutex);
      for (const auto& d : done)
        if (d.result) cache.state.entries.insert_or_assign(d.result->first, ContentHash(d.result->second));
    }
    slots[t] = std::move(done);
  });
  return slots;
}

}  // namespace

std::expected<PullFile, std::string> PullFile::from_json(const json::Value& v) {
  PullFile f;
  json::Fields r(v, "PullFile", 4);
  r.req("path", f.path).req("url", f.url).opt("hash", f.hash).opt("sizeBytes", f.size_bytes);
  if (auto ok = r.done(); !ok) return std::unexpected(ok.error());
  return f;
}

std::expected<PullPayload, std::string> PullPayload::from_json(const json::Value& v) {
  PullPayload p;
  json::Fields r(v, "PullPayload", 5);
  r.req("folderPath", p.folder_path)
      .req("files", p.files)
      .opt("headers", p.headers)
      .opt("writable", p.writable)
      .opt("archiveUrl", p.archive_url);
  if (auto ok = r.done(); !ok) return std::unexpected(ok.error());
  return p;
}

namespace {

namespace od = json::od;

// A string's text as an owned string; false for another kind or a text holding a NUL.
bool plain_string(od::value value, std::string& out) {
  std::string_view text;
  if (!json::string_text(value, text) || text.find('\0') != std::string_view::npos) return false;
  out.assign(text);
  return true;
}

bool plain_optional_string(od::value value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  return plain_string(value, out.emplace());
}

// One file object; members other than the four are ignored, as the generic reader does.
bool plain_file(od::value value, PullFile& file) {
  od::object object;
  if (value.get_object().get(object)) return false;
  unsigned seen = 0;
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) || !json::key_text(field, key)) return false;
    const unsigned bit = key == "path" ? 1 : key == "url" ? 2 : key == "hash" ? 4 : key == "sizeBytes" ? 8 : 0;
    if (bit == 0) continue;
    if (seen & bit) return false;  // the generic reader decides which one counts
    seen |= bit;
    od::value member = field.value();
    bool ok = false;
    if (bit == 1) {
      ok = plain_string(member, file.path);
    } else if (bit == 2) {
      ok = plain_string(member, file.url);
    } else if (bit == 4) {
      ok = plain_optional_string(member, file.hash);
    } else if (member.is_null()) {
      file.size_bytes.reset();
      ok = true;
    } else {
      std::uint64_t size = 0;
      ok = !member.get_uint64().get(size);
      file.size_bytes = size;
    }
    if (!ok) return false;
  }
  return (seen & 3) == 3;
}

}  // namespace

std::optional<PullPayload> PullPayload::read_plain(std::string_view text, std::size_t room_after) {
  std::optional<simdjson::padded_string> copy;
  od::parser parser;
  od::document doc;
  od::object root;
  if (parser.iterate(json::padded(text, room_after, copy)).get(doc) || doc.get_object().get(root)) {
    return std::nullopt;
  }
  PullPayload p;
  unsigned seen = 0;
  for (auto item : root) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) || !json::key_text(field, key)) return std::nullopt;
    const unsigned bit = key == "folderPath" ? 1 : key == "files" ? 2 : key == "headers" ? 4 : key == "writable" ? 8
                         : key == "archiveUrl"                     ? 16
                                                                   : 0;
    if (bit == 0) continue;
    if (seen & bit) return std::nullopt;
    seen |= bit;
    od::value member = field.value();
    if (bit == 1) {
      if (!plain_string(member, p.folder_path)) return std::nullopt;
    } else if (bit == 2) {
      od::array files;
      std::size_t count = 0;
      if (member.get_array().get(files) || files.count_elements().get(count)) return std::nullopt;
      p.files.reserve(count);  // one block for 100,000 files, not a chain of ever larger copies
      for (auto entry : files) {
        od::value value;
        if (std::move(entry).get(value) || !plain_file(value, p.files.emplace_back())) return std::nullopt;
      }
    } else if (bit == 4) {
      od::object headers;
      if (member.get_object().get(headers)) return std::nullopt;
      for (auto header : headers) {
        od::field h;
        std::string_view name;
        std::string value;
        if (std::move(header).get(h) || !json::key_text(h, name) || name.find('\0') != std::string_view::npos ||
            !plain_string(h.value(), value)) {
          return std::nullopt;
        }
        p.headers.insert_or_assign(std::string(name), std::move(value));
      }
    } else if (bit == 8) {
      if (member.get_bool().get(p.writable)) return std::nullopt;
    } else if (!plain_optional_string(member, p.archive_url)) {
      return std::nullopt;
    }
  }
  if ((seen & 3) != 3 || !json::at_end(doc)) return std::nullopt;
  return p;
}

json::Ordered PullResult::to_json() const {
  json::Ordered errs = json::Ordered::array();
  for (const auto& e : errors) errs.push_back(transfer::to_json(e));
  return json::Ordered{{"ok", ok},
                       {"changed", changed},
                       {"created", created},
                       {"dirsCreated", dirs_created},
                       {"errors", std::move(errs)}};
}

std::string PullResult::to_text() const {
  std::string out;
  std::size_t size = 64;  // the keys and brackets
  for (const auto* items : {&changed, &created, &dirs_created}) {
    for (const auto& item : *items) size += item.size() + 3;  // quotes and comma (an escape may add more)
  }
  for (const auto& e : errors) size += e.path.size() + e.error.size() + 24;
  out.reserve(size);  // a pull of 100,000 files answers with two lists of them: one block, not a chain of copies
  const auto list = [&out](std::string_view key, const std::vector<std::string>& items) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out += ',';
      json::append_string(out, items[i]);
    }
    out += ']';
  };
  out += ok ? "{\"ok\":true" : "{\"ok\":false";
  list("changed", changed);
  list("created", created);
  list("dirsCreated", dirs_created);
  out += ",\"errors\":[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    out += i != 0 ? ",{\"path\":" : "{\"path\":";
    json::append_string(out, errors[i].path);
    out += ",\"error\":";
    json::append_string(out, errors[i].error);
    out += '}';
  }
  out += "]}";
  return out;
}

PullClaim::~PullClaim() {
  std::lock_guard lock(active_pulls_mutex);
  for (const auto& key : keys_) active_pulls.erase(key);
}

std::unique_ptr<PullClaim> claim_pull(std::string_view folder_path) {
  // Two keys: the lexically normalised absolute folder (two spellings of a folder that does not
  // exist yet are one folder) and, when it exists, its canonical path (links resolved).
  std::vector<std::string> keys;
  std::error_code ec;
  const std::filesystem::path folder(folder_path);
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  std::string lexical = paths::normalize_lexically(absolute).string();
  while (lexical.size() > 1 && lexical.ends_with('/')) lexical.pop_back();
  keys.push_back(std::move(lexical));
  if (auto canonical = std::filesystem::canonical(folder, ec); !ec && canonical.string() != keys.front()) {
    keys.push_back(canonical.string());
  }
  std::lock_guard lock(active_pulls_mutex);
  for (const auto& key : keys) {
    if (active_pulls.contains(key)) return nullptr;
  }
  active_pulls.insert(keys.begin(), keys.end());
  return std::make_unique<PullClaim>(std::move(keys));
}

void remove_leftover_temporaries(std::string_view folder_path, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const auto claim = claim_pull(folder_path);
  if (!claim) return;
  auto root = beneath::open_root(std::filesystem::path(folder_path));
  if (!root) return;
  for (const std::string_view path : paths) {
    // Names as the scan gives them: "/" between them, any other byte part of a name.
    const auto slash = path.rfind('/');
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (!is_download_temporary(name) || name.find('\0') != std::string::npos) continue;
    if (auto parent = beneath::open_at(root->get(), folder, O_PATH | O_DIRECTORY)) remove_if_temporary(parent->get(), name);
  }
}

std::optional<PullResult> blank_pull_guard(std::string_view folder_path) {
  if (!encoding::is_blank(folder_path)) return std::nullopt;
  PullResult r;
  r.ok = false;
  return r;
}

PullPlan plan_pull(const std::vector<std::optional<std::uint64_t>>& sizes, bool has_archive_url) {
  PullPlan plan;
  if (!has_archive_url) {
    for (std::size_t i = 0; i < sizes.size(); ++i) plan.singles.push_back(i);
    return plan;
  }
  std::vector<std::size_t> batch;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] && *sizes[i] > kSingleAbove) {
      plan.singles.push_back(i);
      continue;
    }
    const std::uint64_t counted = sizes[i].value_or(kUnknownSize);
    if (!batch.empty() && (batch.size() >= kBatchFiles || bytes + counted > kBatchBytes)) {
      plan.batches.push_back(std::move(batch));
      batch.clear();
      bytes = 0;
    }
    batch.push_back(i);
    bytes += counted;
  }
  if (!batch.empty()) plan.batches.push_back(std::move(batch));
  return plan;
}

PullResult pull_files_impl(std::string_view folder_path, const std::vector<PullFile>& files,
                           const std::map<std::string, std::string>& headers, bool writable,
                           const std::optional<std::string>& archive_url, const pinned_http::TrustMode& trust,
                           hashcache::SharedHashCache& cache, std::optional<ProgressSink> sink, std::stop_token stop) {
  const auto claim = claim_pull(folder_path);
  if (!claim) return whole_failure("A pull is already running for this workspace.");

  const auto header_map = pinned_http::build_headers(headers);
  const std::string reference = archive_url ? *archive_url : files.empty() ? std::string() : files.front().url;
  std::vector<std::string> urls;
  if (archive_url) urls.push_back(*archive_url);
  for (const auto& f : files) urls.push_back(f.url);
  if (!urls_share_origin(reference, urls)) return whole_failure("transfer URLs span more than one server origin");
  auto client = pinned_http::build_client(reference, trust, header_map);
  if (!client) return whole_failure(std::move(client.error()));

  const std::filesystem::path folder(folder_path);
  auto root = beneath::open_root(folder);
  if (!root && root.error() == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    root = beneath::open_root(folder);
  }

  Pull pull(folder_path, files, cache);
  pull.examine();
  pull.prepare(root ? root->get() : -1);
  if (root) pull.remove_leftover_temporaries(root->get());
  auto& work = pull.work();

  std::uint64_t bytes_total = 0;
  std::vector<std::optional<std::uint64_t>> sizes;
  for (const auto& w : work) {
    bytes_total += w.size_bytes.value_or(0);
    sizes.push_back(w.size_bytes);
    pull.handed()[w.index] = true;
  }
  const auto progress =
      ProgressState::create("pull", static_cast<std::uint32_t>(work.size()), bytes_total, std::move(sink));
  const PullPlan plan = plan_pull(sizes, archive_url.has_value());
  std::vector<Task> tasks;
  for (const auto& batch : plan.batches) {
    Task t{true, {}};
    for (auto w : batch) t.work.push_back(std::move(work[w]));
    tasks.push_back(std::move(t));
  }
  for (auto w : plan.singles) tasks.push_back(Task{false, {std::move(work[w])}});

  std::vector<std::optional<FileDone>> done(files.size());
  if (!tasks.empty()) {
    for (auto& slot : run_tasks(tasks, *client, header_map, archive_url, root ? root->get() : -1, *progress, writable,
                                cache, stop)) {
      if (!slot) continue;
      for (auto& d : *slot) done[d.index] = std::move(d);
    }
  }

  PullResult result;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto e = pull.errors().find(i); e != pull.errors().end()) {
      result.errors.push_back(std::move(e->second));
    } else if (done[i]) {
      if (!done[i]->result) {
        result.errors.push_back(FileError{done[i]->path, std::move(done[i]->result.error())});
        continue;
      }
      result.changed.push_back(done[i]->path);
      if (done[i]->created) result.created.push_back(done[i]->path);
    } else if (pull.handed()[i]) {
      result.errors.push_back(FileError{files[i].path, std::string(kTaskFailed)});
    }
  }
  result.dirs_created = std::move(pull.dirs_created());
  result.ok = result.errors.empty();
  return result;
}

}  // namespace tessary::transfer
