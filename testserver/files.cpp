/*
 * Serves stored files singly or as a framed archive, accepts uploads, and can spoil chosen paths
 * on purpose. A handler takes a hold that counts the request as in flight, checks the token, waits
 * out the set delay, and looks up entries and faults in the FileStore. Downloads are described as
 * a queue of segments that stream_of turns into pieces only as the server asks for them, so large
 * files are not loaded whole. The store's maps and settings are guarded by one mutex, and lookups
 * return copies, so no lock is held while a body is being sent.
 */
#include "files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessary::testserver {
namespace {

constexpr std::size_t kPiece = 1 << 20;
// 64 MiB. For a larger upload only the hash is remembered, not the bytes.
constexpr std::size_t kKeepUploadsUpTo = 64 << 20;

// Good for one digest: hex() finalises the context, so no update may follow it.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

Reply error_reply(int status, std::string_view text) {
  return Reply::json(status, nlohmann::json{{"error", text}}.dump());
}

// One part of a body: a delay, then literal bytes or a range of a stored file.
struct Segment {
  std::chrono::milliseconds delay{0};
  std::string literal;
  // Decides the kind of segment: when set, offset and length select a range of the entry; when
  // empty, the literal is sent and those two are ignored.
  std::optional<FileStore::Entry> entry;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

Segment range(const FileStore::Entry& e, std::uint64_t offset, std::uint64_t length) {
  return Segment{{}, {}, e, offset, length};
}
Segment literal(std::string bytes) { return Segment{{}, std::move(bytes), std::nullopt, 0, 0}; }
Segment pause(std::chrono::milliseconds ms) { return Segment{ms, {}, std::nullopt, 0, 0}; }

// Turns segments into reply pieces of at most 1 MiB, reading files as it goes. `hold` keeps the
// request counted in flight until the last piece has been taken.
Reply::Stream stream_of(std::deque<Segment> segments, std::optional<std::uint64_t> size, std::shared_ptr<void> hold) {
  // Shared by all copies of the stream function, so they advance one common position. The
  // destructor closes a file left open when a transfer is dropped midway.
  struct State {
    std::deque<Segment> segments;
    int fd = -1;
    std::shared_ptr<void> hold;
    ~State() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto st = std::make_shared<State>();
  st->segments = std::move(segments);
  st->hold = std::move(hold);
  return Reply::Stream{size, [st]() -> std::optional<Reply::Piece> {
                         while (!st->segments.empty()) {
                           Segment& s = st->segments.front();
                           // Takes the delay and leaves zero behind, so a range sent in several
                           // pieces waits only before the first.
                           Reply::Piece piece{std::exchange(s.delay, std::chrono::milliseconds(0)), {}};
                           // A pause also takes this branch: it is a literal without bytes and
                           // gives an empty piece that carries just the delay.
                           if (!s.entry) {
                             piece.bytes = std::move(s.literal);
                             st->segments.pop_front();
                             return piece;
                           }
                           // A range of 2.5 MiB leaves as pieces of 1, 1 and 0.5 MiB. A range of
                           // length 0 gives one empty piece and is then removed.
                           const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.length, kPiece));
                           if (s.entry->bytes) {
                             piece.bytes = s.entry->bytes->substr(s.offset, n);
                           } else {
                             // Opened on the first piece and kept for the rest of the segment;
                             // pread is given the offset each time, so the descriptor's own
                             // position does not matter.
                             if (st->fd < 0) st->fd = ::open(s.entry->file.c_str(), O_RDONLY | O_CLOEXEC);
                             piece.bytes.resize(n);
                             const ssize_t got = st->fd < 0 ? -1 : ::pread(st->fd, piece.bytes.data(), n, static_cast<off_t>(s.offset));
                             // By now the status may already have been sent, so a failed open or
                             // read can only end the stream early.
                             if (got < 0) return std::nullopt;
                             piece.bytes.resize(static_cast<std::size_t>(got));
                           }
                           s.offset += n;
                           s.length -= n;
                           if (s.length == 0) {
                             // The next segment may belong to another file, so the descriptor must
                             // go before the queue moves on; exchanging it for -1 also keeps the
                             // destructor from closing it again.
                             if (st->fd >= 0) ::close(std::exchange(st->fd, -1));
                             st->segments.pop_front();
                           }
                           return piece;
                         }
                         return std::nullopt;
                       }};
}

Reply streamed(std::deque<Segment> segments, std::optional<std::uint64_t> size, std::shared_ptr<void> hold) {
  Reply reply;
  reply.content_type = "application/octet-stream";
  reply.stream = stream_of(std::move(segments), size, std::move(hold));
  return reply;
}

// Pauses add nothing, since their literal is empty.
std::uint64_t total_of(const std::deque<Segment>& segments) {
  std::uint64_t n = 0;
  for (const auto& s : segments) n += s.entry ? s.length : s.literal.size();
  return n;
}

// The argument is in milliseconds, 2500 when empty. std::stoi throws on text that does not start
// with a number.
std::chrono::milliseconds stall_of(const FileStore::Injected& f) {
  return std::chrono::milliseconds(f.argument.empty() ? 2500 : std::stoi(f.argument));
}

Reply content(FileStore& store, const Request& r) {
  // Taken before the token check, so refused requests count as in flight too. Error replies
  // release it on return, while streamed ones carry it along.
  auto hold = store.hold();
  if (!store.authorized(r)) return error_reply(401, "unauthorized");
  std::this_thread::sleep_for(store.delay());
  const auto path = r.param("path").value_or("");
  const auto entry = store.find(path);
  if (!entry) return error_reply(404, "not found");
  const auto fault = store.fault_of(path);
  const Fault kind = fault ? fault->fault : Fault::UnrequestedPath;  // UnrequestedPath: no effect here
  std::deque<Segment> body;
  switch (kind) {
    case Fault::ServerError: return error_reply(500, "injected failure");
    case Fault::Truncate:
      // Announces the entry's full size but queues half of it, so a 10-byte file stops after 5.
      body.push_back(range(*entry, 0, entry->size / 2));
      return streamed(std::move(body), entry->size, std::move(hold));
    case Fault::WrongHash:
      if (entry->size == 0) {
        body.push_back(literal("x"));
      } else {
        // Keeps the length right while the content differs: for bytes held in memory the first one
        // has its lowest bit flipped, "A" (0x41) becoming "@" (0x40), and the rest follows from
        // offset 1. An empty file has no byte to change, so it gets one extra instead.
        auto rest = range(*entry, 1, entry->size - 1);
        std::string byte = entry->bytes ? entry->bytes->substr(0, 1) : std::string("\0", 1);
        byte[0] = static_cast<char>(byte[0] ^ 0x01);
        body.push_back(literal(byte));
        body.push_back(rest);
      }
      break;
    case Fault::WrongSize:
      body.push_back(range(*entry, 0, entry->size));
      // The extra byte is included in the announced size, so the transfer itself is consistent and
      // only a comparison with the expected size reveals it.
      body.push_back(literal("x"));
      break;
    case Fault::Stall: body.push_back(pause(stall_of(*fault))); [[fallthrough]];
    case Fault::UnrequestedPath: body.push_back(range(*entry, 0, entry->size)); break;
  }
  // Computed in its own statement because the call below moves the body, and the order in which
  // arguments are evaluated is not fixed.
  const auto size = total_of(body);
  return streamed(std::move(body), size, std::move(hold));
}

// A frame starts with the header's length as 8 bytes, lowest first, followed by the JSON header. A
// header of 300 bytes (0x012C) gives 2C 01 and six zero bytes.
std::string frame_head(const std::string& path, std::uint64_t size, const std::string& hash) {
  const std::string header = nlohmann::json{{"path", path}, {"size", size}, {"hash", hash}}.dump();
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  return out + header;
}

Reply archive(FileStore& store, const Request& r) {
  auto hold = store.hold();
  if (!store.authorized(r)) return error_reply(401, "unauthorized");
  std::this_thread::sleep_for(store.delay());
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  // A body that fails to parse comes back as a discarded value, which is not an object, so it is
  // refused here as well.
  if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array())
    return error_reply(400, "expected {\"paths\": [...]}");
  // Frames are queued in the order of the request. No byte is sent before the loop is done, so a
  // missing path anywhere in the list can still turn the whole reply into a 404.
  std::deque<Segment> frames;
  for (const auto& p : body["paths"]) {
    if (!p.is_string()) return error_reply(400, "paths must be texts");
    const auto path = p.get<std::string>();
    const auto entry = store.find(path);
    if (!entry) return error_reply(404, fmt::format("not found: {}", path));
    const auto fault = store.fault_of(path);
    if (!fault) {
      frames.push_back(literal(frame_head(path, entry->size, entry->hash)));
      frames.push_back(range(*entry, 0, entry->size));
      continue;
    }
    switch (fault->fault) {
      case Fault::ServerError: return error_reply(500, "injected failure");
      case Fault::Truncate:
        frames.push_back(literal(frame_head(path, entry->size, entry->hash)));
        // The head promises the full size and half follows; later paths are dropped. The archive
        // declares no total size, so the shortfall shows only against the head.
        frames.push_back(range(*entry, 0, entry->size / 2));
        return streamed(std::move(frames), std::nullopt, std::move(hold));
      case Fault::WrongHash:
        // The bytes sent are the true ones; only the hash in the head belongs to something else.
        frames.push_back(literal(frame_head(path, entry->size, sha256_hex("other bytes"))));
        break;
      // A reader that trusts the head takes one byte too many, which comes from the next frame or
      // is missing at the end.
      case Fault::WrongSize: frames.push_back(literal(frame_head(path, entry->size + 1, entry->hash))); break;
      case Fault::UnrequestedPath:
        frames.push_back(literal(frame_head(fault->argument.empty() ? "unrequested/" + path : fault->argument,
                                            entry->size, entry->hash)));
        break;
      case Fault::Stall:
        frames.push_back(literal(frame_head(path, entry->size, entry->hash)));
        frames.push_back(pause(stall_of(*fault)));
        break;
    }
    // Reached by the faults that change only the head or the timing; the file's own bytes follow
    // unaltered.
    frames.push_back(range(*entry, 0, entry->size));
  }
  return streamed(std::move(frames), std::nullopt, std::move(hold));
}

Reply upload(FileStore& store, const Request& r) {
  auto hold = store.hold();
  if (!store.authorized(r)) return error_reply(401, "unauthorized");
  std::this_thread::sleep_for(store.delay());
  return Reply::json(200, nlohmann::json{{"hash", store.store_upload(r.body)}}.dump());
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex();
}

void FileStore::put(std::string path, std::string bytes) {
  // Braced initialisers are evaluated left to right, so size and hash are taken before the bytes
  // are moved away. Entry's field order must keep it that way.
  Entry e{bytes.size(), sha256_hex(bytes), std::move(bytes), {}};
  std::lock_guard lock(mutex_);
  files_.insert_or_assign(std::move(path), std::move(e));
}

void FileStore::load_folder(const std::filesystem::path& root) {
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    Entry e;
    // Only the path, size and hash are stored; the bytes are read again for each download, so the
    // files must stay in place and unchanged while they are served.
    e.file = item.path();
    e.size = item.file_size();
    Sha256 sha;
    const int fd = ::open(e.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string buf(kPiece, '\0');
    // Hashes in pieces of up to 1 MiB, so a big file is never held in memory whole. The lock is
    // taken only afterwards, for the insertion.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0;)
      sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (fd >= 0) ::close(fd);
    e.hash = sha.hex();
    std::lock_guard lock(mutex_);
    // Keys are relative to the root with forward slashes, for example "sub/a.txt".
    files_.insert_or_assign(item.path().lexically_relative(root).generic_string(), std::move(e));
  }
}

// A path has at most one fault: a later call replaces it, and it applies to every request until
// clear_faults().
void FileStore::inject(std::string path, Fault fault, std::string argument) {
  std::lock_guard lock(mutex_);
  faults_.insert_or_assign(std::move(path), Injected{fault, std::move(argument)});
}

void FileStore::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FileStore::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// None switches the check off.
void FileStore::require_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

// None has two meanings: no such upload, or one too large for its bytes to be kept.
std::optional<std::string> FileStore::uploaded(const std::string& hash) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(hash);
  return it == uploads_.end() ? std::nullopt : it->second;
}

// Counts distinct contents, as uploads are keyed by hash: sending the same bytes twice counts
// once.
std::size_t FileStore::upload_count() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

// Returns a copy, so a reply under way keeps its entry even if put() replaces the path meanwhile.
std::optional<FileStore::Entry> FileStore::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::optional<FileStore::Injected> FileStore::fault_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  return it->second;
}

std::chrono::milliseconds FileStore::delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

bool FileStore::authorized(const Request& r) const {
  std::lock_guard lock(mutex_);
  return !token_ || r.header("authorization") == "Bearer " + *token_;
}

std::string FileStore::store_upload(const std::string& body) {
  auto hash = sha256_hex(body);
  std::lock_guard lock(mutex_);
  uploads_.insert_or_assign(hash, body.size() <= kKeepUploadsUpTo ? std::optional(body) : std::nullopt);
  return hash;
}

// Makes hold() wait until this many requests have been in flight at once, which lets a test prove
// that a client works in parallel.
void FileStore::gather_in_flight(int count) {
  std::lock_guard lock(mutex_);
  gather_ = count;
}

std::shared_ptr<void> FileStore::hold() {
  const int now = ++in_flight_;
  // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once this
  // thread has stored its value or another has stored one at least as large.
  for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  {
    // Taking the mutex between raising the maximum and notifying means a waiter that has just seen
    // the old value is already asleep and gets the wake-up.
    std::unique_lock lock(mutex_);
    gathered_.notify_all();
    // With a target of 3, two requests wait and the third releases them. The maximum is not
    // lowered here, so later ones pass at once; after 10 seconds a request goes on regardless.
    gathered_.wait_for(lock, std::chrono::seconds(10), [this] { return max_in_flight_ >= gather_; });
  }
  // Owns no object: the deleter runs when the last copy goes and lowers the count. It uses this
  // store, which must therefore outlive every hold.
  return std::shared_ptr<void>(nullptr, [this](void*) { --in_flight_; });
}

// Each handler keeps its own share of the store, so the store lives at least as long as the
// routes.
void register_file_routes(Server& server, std::shared_ptr<FileStore> store) {
  server.route("GET", "/api/files/content", [store](const Request& r) { return content(*store, r); });
  server.route("POST", "/api/files/archive", [store](const Request& r) { return archive(*store, r); });
  server.route("POST", "/api/files/upload", [store](const Request& r) { return upload(*store, r); });
}

}  // namespace tessary::testserver
