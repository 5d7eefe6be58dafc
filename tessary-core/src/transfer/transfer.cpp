/*
 * Supplies what pulls and uploads have in common: an origin comparison, event serialisation, a
 * locked progress counter and a small thread pool. Jobs under run_bounded can share one
 * ProgressState; its update changes both counters and calls the sink under one mutex, so a slow
 * sink holds up the other reporting threads. run_bounded hands out indexes through an atomic
 * counter and joins its threads before it returns.
 */
#include "transfer/transfer.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include "transport/pinned_http.hpp"

namespace tessary::transfer {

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

std::string to_text(const TransferProgress& e) {
  std::string out;
  out.reserve(e.kind.size() + e.path.size() + 128);  // one allocation: a pull sends one per file
  out += R"({"kind":)";
  json::append_string(out, e.kind);
  out += R"(,"path":)";
  json::append_string(out, e.path);
  // Digits written straight into the text: a formatter's output iterator costs more than the rest
  // of the event.
  const auto number = [&out](std::string_view key, std::uint64_t n) {
    out += key;
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
    // out of room here.
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  number(R"(,"done":)", e.done);
  number(R"(,"total":)", e.total);
  number(R"(,"bytesDone":)", e.bytes_done);
  number(R"(,"bytesTotal":)", e.bytes_total);
  out += '}';
  return out;
}

json::Ordered to_json(const FileError& e) { return json::Ordered{{"path", e.path}, {"error", e.error}}; }

std::shared_ptr<ProgressState> ProgressState::create(std::string kind, std::uint32_t total,
                                                     std::uint64_t bytes_total, std::optional<ProgressSink> sink) {
  // The constructor is private and std::make_shared cannot reach it, hence the plain new.
  return std::shared_ptr<ProgressState>(new ProgressState(std::move(kind), total, bytes_total, std::move(sink)));
}

void ProgressState::update(std::string_view path, std::uint32_t files, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  done_ += files;        // unsigned: wraps
  bytes_done_ += bytes;  // unsigned: wraps
  // A std::function may itself be empty, so both the optional and its content are tested.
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
  // Declared after `next`, so destroyed before it: the jthreads join while the counter they refer
  // to still exists.
  std::vector<std::jthread> threads;
  try {
    for (std::size_t i = 0; i < std::min(workers, count); ++i) threads.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked: the ones started take the rest.
  }
  // With count 0 this returns at once; with workers 0, or when no thread could start, the calling
  // thread runs the jobs itself.
  if (threads.empty()) worker();
}

}  // namespace tessary::transfer
