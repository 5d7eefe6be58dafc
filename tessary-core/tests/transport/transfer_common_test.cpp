/*
 * Checks the helpers around file transfers: which headers may be sent, whether a set of URLs
 * belongs to one origin, and how progress is counted and reported. Header and origin checks are
 * plain input and output. The progress tests pass a callback to ProgressState and compare the
 * events it receives, including those raised by several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/jsonio.hpp"
#include "transfer/transfer.hpp"
#include "transport/http_client.hpp"

namespace tessary {
namespace {

using pinned_http::build_headers;
using transfer::urls_share_origin;

TEST(BuildHeaders, DropsWhatHttpCannotCarry) {
  // Names are lowered, and an entry that can't be sent is left out without failing the rest. A
  // line feed in a value would end the header line, whereas a tab is allowed.
  auto h = build_headers({{"X-A", "1"}, {"Bad Name", "v"}, {"X-B", "a\nb"}, {"X-C", "a\tb"}});
  EXPECT_EQ(h, (pinned_http::HeaderMap{{"x-a", "1"}, {"x-c", "a\tb"}}));

  // Names are limited to ASCII letters, digits and the marks in the last entry, but values may
  // hold UTF-8 bytes or be empty. The NUL value needs its explicit length, since a plain literal
  // would stop after "a".
  h = build_headers({{"a:b", "v"},
                     {"", "v"},
                     {"caf\xC3\xA9", "v"},
                     {"x-empty", ""},
                     {"x-utf8", "caf\xC3\xA9"},
                     {"x-del", "a\x7F"},
                     {"x-nul", std::string("a\0b", 3)},
                     {"!#$%&'*+-.^_`|~", "marks"}});
  EXPECT_EQ(h, (pinned_http::HeaderMap{{"x-empty", ""}, {"x-utf8", "caf\xC3\xA9"}, {"!#$%&'*+-.^_`|~", "marks"}}));

  // Both names become "accept", so one entry remains; which value wins is left open.
  h = build_headers({{"Accept", "a"}, {"accept", "b"}});
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h.at("accept") == "a" || h.at("accept") == "b");
  EXPECT_TRUE(build_headers({}).empty());
}

TEST(UrlsShareOrigin, ComparesCanonicalOrigins) {
  EXPECT_TRUE(urls_share_origin("https://h/a", {"https://H:443/b", "h/z"}));
  EXPECT_FALSE(urls_share_origin("https://h/a", {"http://h/b"}));
  EXPECT_FALSE(urls_share_origin("https://h/a", {"https://h:8443/b"}));
  // One URL without a valid origin makes the whole answer false. An empty list is true provided
  // that the first URL itself has an origin.
  EXPECT_FALSE(urls_share_origin("https://h/a", {"https://h/b", "https://"}));
  EXPECT_TRUE(urls_share_origin("https://h/a", {}));
  EXPECT_FALSE(urls_share_origin("", {}));
  EXPECT_FALSE(urls_share_origin("", {"https://h/"}));
}

TEST(ProgressState, CountsAndReportsEveryUpdate) {
  std::vector<transfer::TransferProgress> events;
  auto p = transfer::ProgressState::create("pull", 2, 100, [&](transfer::TransferProgress e) { events.push_back(e); });
  EXPECT_TRUE(events.empty());  // creation sends nothing
  // Streamed bytes raise the byte count but not the file count; file_done adds the bytes not yet
  // reported, here 40 + 10 = 50. Totals are not adjusted or used as a cap, so the last event reads
  // 3 of 2 files and 110 of 100 bytes.
  p->stream_bytes("a", 40);
  p->file_done("a", 10);
  p->file_done("b", 0);
  p->file_done("c", 60);  // a file whose size was not counted in the total
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (transfer::TransferProgress{"pull", "a", 0, 2, 40, 100}));
  EXPECT_EQ(events[1], (transfer::TransferProgress{"pull", "a", 1, 2, 50, 100}));
  EXPECT_EQ(events[2], (transfer::TransferProgress{"pull", "b", 2, 2, 50, 100}));
  EXPECT_EQ(events[3], (transfer::TransferProgress{"pull", "c", 3, 2, 110, 100}));
  EXPECT_EQ(json::compact(transfer::to_json(events[3])),
            R"({"kind":"pull","path":"c","done":3,"total":2,"bytesDone":110,"bytesTotal":100})");
}

TEST(ProgressState, EventsFromManyThreadsArriveInCounterOrder) {
  std::vector<std::uint32_t> done;  // appended under the tracker's lock
  auto p = transfer::ProgressState::create("upload", 4000, 0, [&](transfer::TransferProgress e) { done.push_back(e.done); });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) p->file_done("f", 1);
    });
  for (auto& w : workers) w.join();
  ASSERT_EQ(done.size(), 4000u);
  // Order holds because counting and calling the sink happen under one lock. If the sink ran after
  // unlocking, a thread with count 8 could report before the one with count 7.
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), 4000u);
  transfer::ProgressState::create("pull", 1, 1, std::nullopt)->file_done("x", 1);  // no sink: fine
}

TEST(FileError, JsonShape) {
  EXPECT_EQ(json::compact(transfer::to_json(transfer::FileError{"", "refused"})), R"({"path":"","error":"refused"})");
}

}  // namespace
}  // namespace tessary
