/*
 * Downloads pulled files, one per request or many in one archive stream, so that a target is
 * replaced only once its new content has arrived in full. download_single and ArchiveReceiver both
 * drive TempDownload in the order open, write, finish, finalize: bytes are hashed on their way
 * into a temporary file beside the target, and a rename puts that file in place. Dropping a
 * TempDownload before the rename removes its file. run_archive_batch posts the wanted paths and
 * feeds the response body to the receiver, which cuts it into frames. Both routes answer with
 * FileDone records holding either a cache key and hash or an error text.
 */
#include "transfer/transfer_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/syserr.hpp"
#include "state/crypto.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::transfer {
namespace {

using beneath::UniqueFd;

constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kSmallestWriteBuffer = 4096;
constexpr std::string_view kTempSuffix = ".qv-download";
constexpr std::string_view kMalformed = "malformed archive frame";
constexpr std::string_view kInterrupted = "archive stream interrupted";
constexpr std::string_view kHashMismatch = "Downloaded content failed hash verification.";
constexpr std::string_view kTempReplaced = "the temporary file was replaced before it could be put in place";

std::string server_error(unsigned status) { return fmt::format("Server error ({}).", status); }

// The folder part and the last name of "a/b/c" ("a/b", "c"); ("", "c") for "c".
std::pair<std::string, std::string> split_rel(std::string_view rel) {
  const auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(rel)};
  return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

std::expected<UniqueFd, std::string> open_parent(int root_fd, std::string_view parent_rel) {
  // O_PATH gives a descriptor that serves only as the starting point of the later *at calls;
  // O_DIRECTORY makes anything but a folder fail here.
  auto fd = beneath::open_at(root_fd, parent_rel, O_PATH | O_DIRECTORY);
  if (!fd) return std::unexpected(beneath::error_text(fd.error()));
  return std::move(*fd);
}

// "{name}.{8 hex}.qv-download" for a target name, the name cut short (at a character's start)
// where the whole would pass the system's limit on one name.
std::expected<std::string, std::string> temporary_name(std::string_view name) {
  std::array<std::uint8_t, 4> rnd{};
  if (!crypto::random_bytes(rnd)) return std::unexpected(std::string("failed to name a temporary file"));
  const std::string tail = "." + encoding::hex_lower(std::span<const std::uint8_t>(rnd)) + std::string(kTempSuffix);
  std::string base = encoding::lossy_utf8(name);
  if (base.size() + tail.size() > NAME_MAX) {
    // The tail takes 21 bytes (dot, 8 hex digits, 12 for the suffix), so where NAME_MAX is 255 a
    // 250-byte name is cut to 234.
    base.resize(NAME_MAX - tail.size());
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    // The loop took the continuation bytes, and this takes the lead byte they belonged to. A
    // multi-byte character that ended exactly at the cut goes as well, which only shortens the
    // name; an ASCII ending stays.
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return base + tail;
}

// An inode number is unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than offered; the loop goes on with the rest and repeats a call
    // that a signal interrupted.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool is_download_temporary(std::string_view name) {
  return name.size() >= kTempSuffix.size() && name.ends_with(kTempSuffix);
}

// ---- TempDownload ----------------------------------------------------------------------------------

struct TempDownload::Impl {
  // Kept open for the whole download: creating, checking, renaming and removing all start from
  // this one folder, even if its path changes meanwhile.
  UniqueFd parent;
  std::string name;
  std::string temp_name;
  std::string destination;
  UniqueFd file;
  struct stat identity {};  // of the file written, to know it by later
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t used = 0;
  crypto::Sha256 sha;
  bool placed = false;

  bool flush() {
    const bool ok = write_all(file.get(), buffer.get(), used);
    // Reset on failure too, so the buffer's content is not kept for a retry: a failed flush ends
    // the download.
    used = 0;
    return ok;
  }

  // Whether the temporary name still holds the file this download wrote.
  bool name_holds_file() const {
    struct stat st {};
    // Without following links, a symbolic link put at the name is compared as itself and does not
    // match, even if it points to the written file.
    return ::fstatat(parent.get(), temp_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, identity);
  }
};

TempDownload::TempDownload(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TempDownload::TempDownload(TempDownload&&) noexcept = default;

TempDownload::~TempDownload() {
  // A moved-from object has a null impl_ and owns nothing; after the rename the temporary name is
  // no longer this download's to remove.
  if (!impl_ || impl_->placed) return;
  // Only this download's own file goes: anything since put at the name stays.
  if (impl_->name_holds_file()) (void)::unlinkat(impl_->parent.get(), impl_->temp_name.c_str(), 0);
}

std::expected<TempDownload, std::string> TempDownload::open(int root_fd, const PullWork& work) {
  auto impl = std::make_unique<Impl>();
  auto [parent_rel, name] = split_rel(work.rel);
  auto parent = open_parent(root_fd, parent_rel);
  if (!parent) return std::unexpected(std::move(parent.error()));
  impl->parent = std::move(*parent);
  impl->name = std::move(name);
  impl->destination = work.destination;
  // A fresh name, made exclusively: nothing already there is ever opened or written through.
  for (int attempt = 0;; ++attempt) {
    auto temp_name = temporary_name(impl->name);
    if (!temp_name) return std::unexpected(std::move(temp_name.error()));
    // O_EXCL makes an existing entry fail with EEXIST, which leads to another random name below.
    const int fd = ::openat(impl->parent.get(), temp_name->c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      impl->file = UniqueFd(fd);
      impl->temp_name = std::move(*temp_name);
      break;
    }
    // Only a name collision is worth another try, and attempts 0 to 8 allow nine names in all. Any
    // other error is returned at once.
    if (errno != EEXIST || attempt == 8) return std::unexpected(last_os_error());
  }
  // No TempDownload owns the file yet, so its destructor cannot clean up: a failure here has to
  // unlink by hand. The recorded identity is what later checks of the name rely on.
  if (::fstat(impl->file.get(), &impl->identity) != 0) {
    const auto error = last_os_error();
    (void)::unlinkat(impl->parent.get(), impl->temp_name.c_str(), 0);
    return std::unexpected(error);
  }
  // A small file needs no megabyte: the buffer follows the announced size (more still gets written).
  impl->capacity = std::clamp<std::size_t>(work.size_bytes.value_or(kWriteBuffer), kSmallestWriteBuffer, kWriteBuffer);
  // An announced size of 10 bytes gets a 4,096-byte buffer, 5 MiB or an unknown size gets 1 MiB.
  // The memory is left uninitialised because only the first `used` bytes are ever read.
  impl->buffer = std::make_unique_for_overwrite<char[]>(impl->capacity);
  return TempDownload(std::move(impl));
}

std::expected<void, std::string> TempDownload::write(std::string_view piece) {
  Impl& d = *impl_;
  d.sha.update(piece);
  // Buffered bytes must reach the file before a piece that does not fit beside them, or the file's
  // order would differ from the hashed order. With capacity 4,096 and 4,000 bytes used, a 200-byte
  // piece flushes the 4,000 and is then buffered alone.
  if (d.used + piece.size() > d.capacity && d.used > 0 && !d.flush()) return std::unexpected(last_os_error());
  // A piece this large skips the buffer. Nothing is pending at this point, since the test above
  // flushed whatever was there.
  if (piece.size() >= d.capacity) {
    if (!write_all(d.file.get(), piece.data(), piece.size())) return std::unexpected(last_os_error());
    return {};
  }
  std::memcpy(d.buffer.get() + d.used, piece.data(), piece.size());
  d.used += piece.size();
  return {};
}

// Writes out the buffered rest and closes the hash. It must come before finalize, which does not
// flush and would put a shortened file in place.
std::expected<std::string, std::string> TempDownload::finish() {
  Impl& d = *impl_;
  if (d.used > 0 && !d.flush()) return std::unexpected(last_os_error());
  return d.sha.finish_hex();
}

FileResult TempDownload::finalize(const std::string& hash, bool writable) {
  Impl& d = *impl_;
  const int dir = d.parent.get();
  // The new file gets its mode through its own descriptor before it takes the target's name; the
  // old target is replaced by the rename alone, so a file linked to it elsewhere keeps its mode.
  if (::fchmod(d.file.get(), writable ? 0644 : 0444) != 0) return std::unexpected(last_os_error());
  // The descriptor is released first, so the destructor cannot close it a second time. close can
  // still report a delayed write error, and that must stop the rename.
  if (::close(d.file.release()) != 0 && errno != EINTR) return std::unexpected(last_os_error());
  // The rename goes by name: it must move the file whose bytes were verified, never another one
  // put at the temporary name meanwhile.
  if (!d.name_holds_file()) return std::unexpected(std::string(kTempReplaced));
  if (::renameat(dir, d.temp_name.c_str(), dir, d.name.c_str()) != 0) return std::unexpected(last_os_error());
  d.placed = true;
  struct stat st {};
  // Read after the rename, so the cache key describes the file under its final name. A failure
  // here is reported although the target has already been replaced.
  if (::fstatat(dir, d.name.c_str(), &st, 0) != 0) return std::unexpected(last_os_error());
  return std::pair{workspace::cache_key(d.destination, st), hash};
}

// ---- single download ---------------------------------------------------------------------------------

FileDone download_single(const pinned_http::Client& client, const pinned_http::HeaderMap& headers, int root_fd,
                         PullWork work, ProgressState& progress, bool writable, std::stop_token stop) {
  // Bytes received since the last progress event; they are sent in steps of kProgressStep, and the
  // remainder goes with file_done.
  std::uint64_t unreported = 0;
  std::uint16_t status = 0;
  std::optional<TempDownload> temp;
  std::optional<std::string> local_error;  // a file-system failure inside the callbacks

  pinned_http::Request req;
  req.url = work.url;
  req.headers = headers;
  req.stop = std::move(stop);
  req.on_head = [&](const pinned_http::ResponseHead& head) {
    status = head.status;
    if (status != 200) return false;  // the body is not read
    // The temporary file is made only once a 200 has arrived, so a refused request leaves nothing
    // on disk.
    auto t = TempDownload::open(root_fd, work);
    if (!t) {
      local_error = std::move(t.error());
      return false;
    }
    temp.emplace(std::move(*t));
    return true;
  };
  req.on_data = [&](std::string_view piece) {
    if (auto w = temp->write(piece); !w) {
      local_error = std::move(w.error());
      return false;
    }
    unreported += piece.size();
    if (unreported >= kProgressStep) {
      progress.stream_bytes(work.path, unreported);
      unreported = 0;
    }
    return true;
  };
  auto reply = client.send(std::move(req));

  FileResult result = std::unexpected(std::string());
  // The order of these tests picks the most telling cause. A callback that returned false stops
  // the request, so a local error or a non-200 status is looked at before the transport's own
  // result.
  if (local_error) {
    result = std::unexpected(std::move(*local_error));
  } else if (status != 0 && status != 200) {
    result = std::unexpected(server_error(status));
  } else if (!reply) {
    result = std::unexpected(pinned_http::map_http_error(reply.error()));
  } else if (!temp) {
    // Reached when the request succeeded without the head callback having run: `status` is still
    // 0, so the number comes from the reply.
    result = std::unexpected(server_error(reply->head.status));
  } else if (auto digest = temp->finish(); !digest) {
    result = std::unexpected(std::move(digest.error()));
  } else if (work.hash && *work.hash != *digest) {
    // Only a file requested with a hash can fail here; one without is put in place under the
    // digest just computed.
    result = std::unexpected(std::string(kHashMismatch));
  } else {
    result = temp->finalize(*digest, writable);
  }
  if (!result) temp.reset();  // removes the temporary file
  // Sent for a failed file too, so the count of finished files still advances.
  progress.file_done(work.path, unreported);
  return FileDone{std::move(work.path), std::move(result), work.index, !work.existed};
}

// ---- archive stream ---------------------------------------------------------------------------------

std::expected<ArchiveHeader, std::string> parse_archive_header(std::string_view text) {
  const auto malformed = std::unexpected(std::string(kMalformed));
  // The JSON lexer would take a NUL for the end of the header and ignore what follows it.
  if (text.find('\0') != std::string_view::npos) return malformed;
  std::set<std::string> keys;
  bool repeated = false;
  const json::Value::parser_callback_t note_keys = [&](int depth, json::Value::parse_event_t event,
                                                       json::Value& parsed) {
    // Depth 1 means the keys of the outermost object. A header such as {"path":"a","path":"b"} is
    // refused instead of letting one of the two values win.
    if (event == json::Value::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  // The final false turns off exceptions: bad JSON comes back as a discarded value, tested on the
  // next line.
  const auto v = json::Value::parse(text.begin(), text.end(), note_keys, false);
  if (v.is_discarded() || !v.is_object() || repeated) return malformed;
  ArchiveHeader h;
  json::Fields f(v, "ArchiveHeader", 3, false);
  f.req("path", h.path).req("size", h.size).req("hash", h.hash);
  if (!f.done()) return malformed;
  return h;
}

// Splits the archive body into frames, whatever the sizes of the pieces it arrives in. A frame is
// an 8-byte little-endian header length, a JSON header with path, size and hash, then exactly
// `size` content bytes. A requested file is in one place at a time: `outstanding` before its
// frame, `work` while it is received, `done` afterwards.
struct ArchiveReceiver::Impl {
  enum class Stage { Length, Header, Content };

  int root_fd;
  ProgressState& progress;
  bool writable;
  std::map<std::string, PullWork> outstanding;  // by requested path; a later entry replaces
  std::size_t expected = 0;
  std::size_t frames = 0;
  std::vector<FileDone> done;
  std::optional<std::string> failure;

  Stage stage = Stage::Length;
  std::string pending;  // bytes of the length or header being read
  std::uint64_t need = 8;
  // The file being received.
  std::optional<PullWork> work;
  std::optional<TempDownload> temp;
  std::string expected_hash;
  std::uint64_t remaining = 0;
  std::uint64_t unreported = 0;

  Impl(int fd, ProgressState& p, bool w) : root_fd(fd), progress(p), writable(w) {}

  bool finished() const { return failure || frames == expected; }

  // Stops reading: the current file goes back among the outstanding ones.
  void fail(std::string text) {
    // The first failure is kept, and none can be recorded once the last expected frame is in.
    // Callers may therefore call this without checking.
    if (finished()) return;
    if (work) {
      temp.reset();
      // The key is a copy of its own, so moving the work item cannot empty it.
      std::string path = work->path;
      outstanding.insert_or_assign(std::move(path), std::move(*work));
      work.reset();
    }
    failure = std::move(text);
  }

  void begin_file(const ArchiveHeader& header) {
    // Taking the entry out means that a path never requested, or one already received in an
    // earlier frame, finds nothing and ends the stream as malformed.
    auto node = outstanding.extract(header.path);
    if (node.empty()) return fail(std::string(kMalformed));
    // Set before the file is opened, so that fail can put the item back among the outstanding
    // ones.
    work = std::move(node.mapped());
    auto t = TempDownload::open(root_fd, *work);
    if (!t) return fail(std::move(t.error()));
    temp.emplace(std::move(*t));
    expected_hash = header.hash;
    remaining = header.size;
    unreported = 0;
    stage = Stage::Content;
    // An empty file has no content piece to complete it, and the stream may end right here, so it
    // is finished at once.
    if (remaining == 0) end_file();
  }

  void content(std::string_view piece) {
    if (auto w = temp->write(piece); !w) return fail(std::move(w.error()));
    remaining -= piece.size();
    unreported += piece.size();
    // The last piece of a file never triggers a byte report: its bytes go with file_done.
    if (unreported >= kProgressStep && remaining > 0) {
      progress.stream_bytes(work->path, unreported);
      unreported = 0;
    }
    if (remaining == 0) end_file();
  }

  void end_file() {
    auto digest = temp->finish();
    if (!digest) return fail(std::move(digest.error()));
    // A wrong hash or a failed finalize costs this file alone: its content was read to the end, so
    // the next frame still starts at the right byte.
    FileResult result = *digest == expected_hash ? temp->finalize(*digest, writable)
                                                 : std::unexpected(std::string(kHashMismatch));
    temp.reset();  // removes the temporary file unless it was put in place
    progress.file_done(work->path, unreported);
    done.push_back(FileDone{std::move(work->path), std::move(result), work->index, !work->existed});
    work.reset();
    ++frames;
    stage = Stage::Length;
    need = 8;
  }

  // Collects bytes of a length or header; true once `need` bytes are pending.
  bool gather(std::string_view& piece) {
    // Takes no more than is missing, leaving the rest of the piece to the next stage. A length
    // split into 3 and 5 bytes completes on the second call.
    const auto take = std::min<std::uint64_t>(need - pending.size(), piece.size());
    pending.append(piece.data(), take);
    piece.remove_prefix(take);
    return pending.size() == need;
  }

  void feed(std::string_view piece) {
    while (!piece.empty() && !finished()) {
      switch (stage) {
        case Stage::Length: {
          if (!gather(piece)) return;
          std::uint64_t length = 0;
          // The least significant byte comes first: 2C 01 followed by six zero bytes gives 0x012C,
          // a header of 300 bytes.
          for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(pending[i]);
          pending.clear();
          // Checked before any header byte is collected, so `pending` never grows past
          // kMaxFrameHeader.
          if (length == 0 || length > kMaxFrameHeader) return fail(std::string(kMalformed));
          need = length;
          stage = Stage::Header;
          break;
        }
        case Stage::Header: {
          if (!gather(piece)) return;
          auto header = parse_archive_header(pending);
          pending.clear();
          if (!header) return fail(std::move(header.error()));
          begin_file(*header);
          break;
        }
        case Stage::Content: {
          // A piece may hold the end of one file and the start of the next frame; only this file's
          // share is passed on.
          const auto n = std::min<std::uint64_t>(remaining, piece.size());
          content(piece.substr(0, n));
          piece.remove_prefix(n);
          break;
        }
      }
    }
  }
};

ArchiveReceiver::ArchiveReceiver(int root_fd, std::vector<PullWork> work, ProgressState& progress, bool writable)
    : impl_(std::make_unique<Impl>(root_fd, progress, writable)) {
  for (auto& w : work) {
    std::string path = w.path;
    impl_->outstanding.insert_or_assign(std::move(path), std::move(w));
  }
  // Counted after the map is filled, so a path listed twice is expected once.
  impl_->expected = impl_->outstanding.size();
}

ArchiveReceiver::~ArchiveReceiver() = default;

// False tells the caller to stop reading, after a failure as well as after the last expected
// frame; complete() tells the two apart.
bool ArchiveReceiver::feed(std::string_view piece) {
  impl_->feed(piece);
  return !impl_->finished();
}

bool ArchiveReceiver::complete() const { return !impl_->failure && impl_->frames == impl_->expected; }

void ArchiveReceiver::fail(std::string text) { impl_->fail(std::move(text)); }

std::vector<FileDone> ArchiveReceiver::finish() {
  impl_->fail(std::string(kInterrupted));  // no-op when every frame arrived
  auto out = std::move(impl_->done);
  if (impl_->failure) {
    // Files without a finished frame all get the same error text. They follow the finished ones in
    // path order, so the list is not in request order; each record carries its index.
    for (auto& [path, w] : impl_->outstanding)
      out.push_back(FileDone{std::move(w.path), std::unexpected(*impl_->failure), w.index, !w.existed});
  }
  impl_->outstanding.clear();
  return out;
}

std::vector<FileDone> run_archive_batch(const pinned_http::Client& client, const std::string& archive_url,
                                        const pinned_http::HeaderMap& headers, int root_fd,
                                        std::vector<PullWork> work, ProgressState& progress, bool writable,
                                        std::stop_token stop) {
  json::Value paths = json::Value::array();
  // Must run before the work list is moved into the receiver on the next line.
  for (const auto& w : work) paths.push_back(w.path);
  ArchiveReceiver receiver(root_fd, std::move(work), progress, writable);

  std::uint16_t status = 0;
  pinned_http::Request req;
  req.method = "POST";
  req.url = archive_url;
  req.headers = headers;
  req.headers["content-type"] = "application/json";
  req.body = json::compact(json::Value{{"paths", std::move(paths)}});
  req.stop = std::move(stop);
  req.on_head = [&](const pinned_http::ResponseHead& head) {
    status = head.status;
    return status == 200;
  };
  req.on_data = [&](std::string_view piece) { return receiver.feed(piece); };
  auto reply = client.send(std::move(req));
  // After the last expected frame the rest of the body is left unread: that abort is no failure.
  if (!receiver.complete()) {
    // fail keeps an earlier reason, so a disk error met while feeding survives these calls.
    // Otherwise a non-200 status is named, a 200 whose body stopped early counts as interrupted,
    // and status 0, meaning no head arrived, leaves the transport's error.
    if (status != 0 && status != 200) receiver.fail(server_error(status));
    else if (status == 200) receiver.fail(std::string(kInterrupted));
    else if (!reply) receiver.fail(pinned_http::map_http_error(reply.error()));
  }
  return receiver.finish();
}

}  // namespace tessary::transfer
