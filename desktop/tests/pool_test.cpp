// The command pool: a thread per waiting call up to the limit, then calls in order.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "pool.hpp"

namespace tessary::desktop {
namespace {

TEST(CommandPool, BlockedCallsNeverHoldBackOthersBelowTheLimit) {
  CommandPool pool(8);
  std::latch release(1);
  std::latch started(4);
  for (int i = 0; i < 4; ++i) {
    pool.submit([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();  // four blocked calls, each on its own thread
  std::atomic<bool> ran{false};
  std::latch done(1);
  pool.submit([&] {
    ran = true;
    done.count_down();
  });
  done.wait();
  EXPECT_TRUE(ran);
  release.count_down();
  pool.wait_idle();
  EXPECT_LE(pool.threads(), 5u);
}

TEST(CommandPool, BeyondTheLimitCallsRunInOrderAndAThrowLosesOnlyItself) {
  std::vector<int> order;
  std::mutex mutex;
  {
    CommandPool pool(1);
    pool.submit([] { throw std::runtime_error("lost"); });
    for (int i = 0; i < 5; ++i) {
      pool.submit([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
    pool.wait_idle();
    EXPECT_EQ(pool.threads(), 1u);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CommandPool, AfterCloseJobsRunOnTheCallersThread) {
  CommandPool pool;
  std::atomic<int> ran{0};
  pool.submit([&] {
    ++ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.submit([&] { ++ran; });  // follow-up work handed over while the pool closes
  });
  pool.close();
  EXPECT_EQ(ran, 2);
  const auto caller = std::this_thread::get_id();
  std::thread::id where;
  pool.submit([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, caller);
  pool.close();
}

}  // namespace
}  // namespace tessary::desktop
