#include "transfer/transfer.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/encoding.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::transfer {
namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 65535 && std::all_of(name.begin(), name.end(), [](char c) {
           return is_token_char(static_cast<unsigned char>(c));
         });
}

bool valid_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

}  // namespace

pinned_http::HeaderMap build_headers(const std::map<std::string, std::string>& headers) {
  pinned_http::HeaderMap out;
  for (const auto& [name, value] : headers) {
    if (!valid_name(name) || !valid_value(value)) continue;
    out[encoding::ascii_lower(name)] = value;
  }
  return out;
}

bool urls_share_origin(std::string_view reference, const std::vector<std::string>& urls) {
  auto origin = pinned_http::canonical_origin(reference);
  if (!origin) return false;
  return std::all_of(urls.begin(), urls.end(), [&](const std::string& u) {
    auto other = pinned_http::canonical_origin(u);
    return other && *other == *origin;
  });
}

json::Ordered to_json(const TransferProgress& e) {
  return json::Ordered{{"kind", e.kind},   {"path", e.path},           {"done", e.done},
                       {"total", e.total}, {"bytesDone", e.bytes_done}, {"bytesTotal", e.bytes_total}};
}

json::Ordered to_json(const FileError& e) { return json::Ordered{{"path", e.path}, {"error", e.error}}; }

std::shared_ptr<ProgressState> ProgressState::create(std::string kind, std::uint32_t total,
                                                     std::uint64_t bytes_total, std::optional<ProgressSink> sink) {
  return std::shared_ptr<ProgressState>(new ProgressState(std::move(kind), total, bytes_total, std::move(sink)));
}

void ProgressState::update(std::string_view path, std::uint32_t files, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  done_ += files;        // unsigned: wraps
  bytes_done_ += bytes;  // unsigned: wraps
  if (sink_ && *sink_) (*sink_)(TransferProgress{kind_, std::string(path), done_, total_, bytes_done_, bytes_total_});
}

void run_bounded(std::size_t count, std::size_t workers, std::stop_token stop,
                 const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || stop.stop_requested()) return;
      try {
        job(i);
      } catch (...) {
        // Only this job is lost; the others go on.
      }
    }
  };
  std::vector<std::jthread> threads;
  try {
    for (std::size_t i = 0; i < std::min(workers, count); ++i) threads.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked: the ones started take the rest.
  }
  if (threads.empty()) worker();
}

}  // namespace tessary::transfer
