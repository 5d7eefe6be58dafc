/*
 * Exercises the path of answers and events from the program to the page: threads push items, a
 * wake callback announces them, and drain hands over those of one page load. The first three tests
 * use the queue alone. The last goes through PageLink, which stamps items with the load and
 * document they belong to, so that a reload cannot receive its predecessor's answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "outgoing_queue.hpp"
#include "page_link.hpp"

using namespace tessary::desktop::shell;

TEST(OutgoingQueue, KeepsPushOrderPerThreadAndWakesOncePerBatch) {
  std::atomic<int> wakes = 0;
  OutgoingQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread's number travels as the id and the counter as the payload. The drain below
        // can then check the order within each thread while leaving the interleaving of threads
        // open.
        queue.push({1, "doc", Outgoing::Kind::Channel, static_cast<std::uint64_t>(t), std::to_string(i)});
      }
    });
  }
  for (auto& t : threads) t.join();
  // Nothing drained during the 2000 pushes, so only the push into the empty queue woke the
  // receiver. The push after the drain finds it empty again and raises the count to 2.
  EXPECT_EQ(wakes.load(), 1);
  std::vector<int> next(kThreads, 0);
  auto delivered = queue.drain(1, [&](const Outgoing& item) {
    EXPECT_EQ(item.payload, std::to_string(next[item.id]));
    ++next[item.id];
  });
  EXPECT_EQ(delivered, static_cast<std::size_t>(kThreads * kEach));
  queue.push({1, "doc", Outgoing::Kind::Resolve, 9, "null"});
  EXPECT_EQ(wakes.load(), 2);
}

TEST(OutgoingQueue, ItemsOfAnOlderPageAreDropped) {
  OutgoingQueue queue;
  queue.push({1, "old", Outgoing::Kind::Channel, 5, "{\"n\":1}"});
  queue.push({2, "new", Outgoing::Kind::Resolve, 1, "true"});
  queue.push({1, "old", Outgoing::Kind::Resolve, 1, "false"});
  std::vector<std::string> seen;
  // The result counts delivered items only: one of three here. The two items of page 1 are
  // discarded, not kept for a later drain.
  EXPECT_EQ(queue.drain(2, [&](const Outgoing& item) { seen.push_back(item.doc + ":" + item.payload); }), 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"new:true"});
  EXPECT_EQ(queue.drain(1, [&](const Outgoing&) { FAIL(); }), 0u);  // drained items are gone
}

TEST(OutgoingQueue, WakeInstalledLaterFiresForWaitingItems) {
  OutgoingQueue queue;
  queue.push({1, "d", Outgoing::Kind::Resolve, 1, "null"});
  int wakes = 0;
  // The callback runs during set_wake itself, since an item is already waiting; otherwise that
  // item would sit unnoticed until a later push.
  queue.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
}

TEST(PageLink, AnswersCarryTheirPageAndAReloadStartsANewOne) {
  PageLink link;
  auto first = link.begin_load();
  link.note_doc(first, "aaa");
  // The call keeps the page identity it was made with, which is how its answer still carries "aaa"
  // after the reload.
  PageCall call{link.current(), 7, "get_device_name", "{}"};
  link.reject(call, "bad \xff text");
  link.event("resized", "{\"width\":1,\"height\":2}");
  auto second = link.begin_load();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(link.current().doc, "");
  link.note_doc(first, "stale");  // a message of the old page changes nothing
  EXPECT_EQ(link.current().doc, "");
  std::vector<Outgoing> items;
  link.queue().drain(first, [&](const Outgoing& o) { items.push_back(o); });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, Outgoing::Kind::Reject);
  EXPECT_EQ(items[0].id, 7u);
  EXPECT_EQ(items[0].doc, "aaa");
  // The payload is JSON text. The byte ff is not valid UTF-8 and is replaced by U+FFFD, whose
  // encoding is ef bf bd.
  EXPECT_EQ(items[0].payload, "\"bad \xef\xbf\xbd text\"");
  EXPECT_EQ(items[1].payload, "{\"event\":\"resized\",\"payload\":{\"width\":1,\"height\":2}}");
}
