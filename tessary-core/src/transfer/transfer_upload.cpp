// Upload engine: one POST per file, streamed from the file, four at a time; one outcome per file in
// request order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/syserr.hpp"
#include "transfer/transfer.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace tessary::transfer {
namespace {

// The HTTP client keeps at most kMaxIdleConnections (also 4) idle handles, so the handles of four
// parallel uploads all fit back into its pool. A larger number here would make it close the
// surplus ones along with their connections.
constexpr std::size_t kConcurrentUploads = 4;

// A set `error` is what marks a failure: upload_files_impl tests that field alone, and hash and
// size stay empty.
UploadOutcome failed(const std::string& path, std::string error) {
  return UploadOutcome{path, std::nullopt, std::nullopt, std::move(error)};
}

// The outcome that the server's reply gives.
UploadOutcome judge_reply(const std::string& path, std::uint16_t status, std::string_view body, std::uint64_t size) {
  // The body decides, not the status: a reply of 500 with a string "hash" still counts as
  // uploaded, while one of 200 that is not JSON gives "Server error (200).".
  auto v = json::parse(body);
  if (!v) return failed(path, fmt::format("Server error ({}).", status));
  if (v->is_object()) {
    // The size reported is the one measured locally before sending; nothing is read from the reply
    // but the hash.
    if (auto h = v->find("hash"); h != v->end() && h->is_string())
      return UploadOutcome{path, h->get<std::string>(), size, std::nullopt};
    if (auto e = v->find("error"); e != v->end() && e->is_string()) return failed(path, e->get<std::string>());
  }
  return failed(path, "Upload failed.");
}

// Opens the workspace's own file `rel` for reading: beneath the root, following no link, so that
// nothing outside the workspace can be sent (the scan skips links the same way).
std::expected<beneath::UniqueFd, std::string> open_source(const std::expected<beneath::UniqueFd, int>& root,
                                                          std::string_view rel) {
  constexpr std::string_view kNotFound = "File not found in workspace.";
  const auto names = workspace::relative_names(rel);
  // A root that could not be opened is reported here, per file, so the caller still gets one
  // outcome for each request.
  if (!root || !names || names->empty()) return std::unexpected(std::string(kNotFound));
  auto fd = beneath::open_no_links(root->get(), workspace::join_names(*names, names->size()), O_RDONLY);
  if (!fd) {
    if (fd.error() == ELOOP) return std::unexpected(std::string("is a symbolic link"));
    if (fd.error() == ENOENT || fd.error() == ENOTDIR) return std::unexpected(std::string(kNotFound));
    return std::unexpected(os_error(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_os_error());
  // A directory also opens with O_RDONLY, so the type has to be checked. Checking the descriptor
  // rather than the path makes sure that the file judged is the file that is read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotFound));
  return std::move(*fd);
}

// Runs one upload from start to finish on the calling thread. Every return is preceded by exactly
// one file_done call, with 0 bytes for a failure, so the progress count reaches the number of
// files handled.
UploadOutcome upload_single(const pinned_http::Client& client, const pinned_http::HeaderMap& headers,
                            const UploadFile& file, const std::expected<beneath::UniqueFd, int>& root,
                            ProgressState& progress, std::stop_token stop) {
  auto opened = open_source(root, file.path);
  if (!opened) {
    progress.file_done(file.path, 0);
    return failed(file.path, std::move(opened.error()));
  }
  beneath::UniqueFd fd = std::move(*opened);
  struct stat st {};
  ::fstat(fd.get(), &st);
  // Measured once, before sending: this value bounds the reader, goes out as Content-Length and is
  // reported on success.
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // Exactly `size` bytes are sent, as Content-Length promised.
  std::uint64_t sent = 0;
  pinned_http::BodySource body;
  body.size = size;
  // The lambdas hold references to locals of this function. That works because send() returns only
  // when the transfer is over.
  body.read = [&](std::span<char> out) -> std::optional<std::size_t> {
    // With size 100 and a 64-byte span the calls ask for 64, then 36, then return 0 as the end.
    // Bytes appended to the file meanwhile are not sent.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - sent));
    if (want == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), out.data(), want);
      if (n >= 0) {
        sent += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      // An interrupted read is tried again; another error returns nothing, which makes the client
      // abort the request.
      if (errno != EINTR) return std::nullopt;
    }
  };
  // Counter and file offset must go back together. With `sent` left at `size`, the next read would
  // report the end at once and the repeated body would be empty.
  body.rewind = [&] {
    sent = 0;
    return ::lseek(fd.get(), 0, SEEK_SET) == 0;
  };

  pinned_http::Request req;
  req.method = "POST";
  req.url = file.url;
  req.headers = headers;
  // build_headers stores names in lower case, so this replaces a content type given by the caller
  // instead of adding a second one.
  req.headers["content-type"] = "application/octet-stream";
  req.body_source = std::move(body);
  req.stop = std::move(stop);
  std::optional<std::uint16_t> status;  // set once the reply's head has arrived
  // Returning true for every status lets the body of an error reply arrive too, since judge_reply
  // takes the message from it. A redirect that the client follows does not get here.
  req.on_head = [&](const pinned_http::ResponseHead& head) {
    status = head.status;
    return true;
  };
  auto reply = client.send(std::move(req));

  UploadOutcome outcome;
  // A cancelled upload keeps its own message even if the head had arrived; other failures after
  // the head are judged by the status, as in "Server error (502).".
  if (reply) {
    outcome = judge_reply(file.path, reply->head.status, reply->body, size);
  } else if (status && reply.error().kind != pinned_http::ErrorKind::Cancelled) {
    // The reply came but its body broke off: judged as an empty reply.
    outcome = judge_reply(file.path, *status, "", size);
  } else {
    outcome = failed(file.path, pinned_http::map_http_error(reply.error()));
  }
  progress.file_done(file.path, outcome.error ? 0 : size);
  return outcome;
}

// Serves the checks made before any request goes out, and still gives one outcome per file in
// request order.
UploadResult all_failed(const std::vector<UploadFile>& files, const std::string& error) {
  UploadResult r;
  r.ok = false;
  for (const auto& f : files) r.results.push_back(failed(f.path, error));
  return r;
}

}  // namespace

json::Ordered UploadOutcome::to_json() const {
  json::Ordered j = {{"path", path}};
  // Absent fields are left out of the object rather than written as null.
  if (hash) j["hash"] = *hash;
  if (size_bytes) j["sizeBytes"] = *size_bytes;
  if (error) j["error"] = *error;
  return j;
}

json::Ordered UploadResult::to_json() const {
  json::Ordered list = json::Ordered::array();
  for (const auto& r : results) list.push_back(r.to_json());
  return json::Ordered{{"ok", ok}, {"results", std::move(list)}};
}

std::expected<UploadFile, std::string> UploadFile::from_json(const json::Value& v) {
  UploadFile f;
  json::Fields r(v, "UploadFile", 3);
  r.req("path", f.path).req("url", f.url).opt("sizeBytes", f.size_bytes);
  if (auto ok = r.done(); !ok) return std::unexpected(ok.error());
  return f;
}

std::expected<UploadPayload, std::string> UploadPayload::from_json(const json::Value& v) {
  UploadPayload p;
  json::Fields r(v, "UploadPayload", 3);
  r.req("folderPath", p.folder_path).req("files", p.files).opt("headers", p.headers);
  if (auto ok = r.done(); !ok) return std::unexpected(ok.error());
  return p;
}

UploadResult upload_files_impl(std::string_view folder_path, const std::vector<UploadFile>& files,
                               const std::map<std::string, std::string>& headers, const pinned_http::TrustMode& trust,
                               std::optional<ProgressSink> sink, std::stop_token stop) {
  const auto header_map = pinned_http::build_headers(headers);
  const std::string reference = files.empty() ? std::string() : files.front().url;
  std::vector<std::string> urls;
  for (const auto& f : files) urls.push_back(f.url);
  // One client, with one trust decision and one header set, serves all the files. A single URL
  // elsewhere therefore fails the whole batch before anything is sent.
  if (!urls_share_origin(reference, urls)) return all_failed(files, "transfer URLs span more than one server origin");
  auto client = pinned_http::build_client(reference, trust, header_map);
  if (!client) return all_failed(files, client.error());

  std::uint64_t bytes_total = 0;
  // A file without a declared size adds 0, so the announced total can be lower than the bytes
  // really sent.
  for (const auto& f : files) bytes_total += f.size_bytes.value_or(0);
  const auto progress =
      ProgressState::create("upload", static_cast<std::uint32_t>(files.size()), bytes_total, std::move(sink));

  const auto root = beneath::open_root(std::filesystem::path(folder_path));
  // Each task writes only the slot of its own index and the vector is never resized, so the slots
  // need no lock and keep request order however the uploads finish.
  std::vector<std::optional<UploadOutcome>> slots(files.size());
  run_bounded(files.size(), kConcurrentUploads, stop, [&](std::size_t i) {
    slots[i] = upload_single(*client, header_map, files[i], root, *progress, stop);
  });

  UploadResult result;
  result.ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An empty slot means that no task stored an outcome for this file; it is reported as a
    // failure so that the list stays complete.
    result.results.push_back(slots[i] ? std::move(*slots[i]) : failed(files[i].path, "Transfer task failed."));
    if (result.results.back().error) result.ok = false;
  }
  return result;
}

}  // namespace tessary::transfer
