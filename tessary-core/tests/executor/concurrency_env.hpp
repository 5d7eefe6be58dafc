#pragma once
// Commands of one workspace at the same time, without racing a timer: a server request held until
// the test lets it go, and a record of commands that came to wait for a workspace.
//
//   Gate gate;
//   team.world.server.before(faults::on("POST", "/api/submit", gate.action()));
//   Waits waits;
//   auto first = waits.start(ann, "submit -m one");
//   ASSERT_TRUE(gate.wait_reached());             // the first holds the workspace
//   auto second = waits.start(ann, "pull");
//   EXPECT_TRUE(waits.command_waits());            // ... and the second waits for it
//   gate.open();
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "executor/workspace_lock.hpp"
#include "executor_env.hpp"

namespace tessary::test {

inline constexpr auto kPatience = std::chrono::seconds(60);

// A server request held until the test lets it go.
class Gate {
 public:
  // A hook action for faults::on: marks the request as arrived and waits to be opened.
  std::function<void()> action() {
    return [this] {
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kPatience, [&] { return open_; });
    };
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Notes when a command starts waiting for a workspace (within the process or for another one)
// and when a command started through it ends.
class Waits {
 public:
  Waits() {
    executor::testing::on_workspace_wait([this](bool other_process) {
      std::lock_guard lock(mutex_);
      (other_process ? across_ : within_)++;
      changed_.notify_all();
    });
  }
  ~Waits() { executor::testing::on_workspace_wait({}); }

  std::future<executor::CommandOutput> start(const Actor& a, std::string line,
                                             std::optional<std::stop_token> stop = std::nullopt) {
    return std::async(std::launch::async, [this, &a, line = std::move(line), stop] {
      auto ctx = a.context();
      if (stop) ctx.stop = *stop;
      auto out = a.run(line, ctx);
      std::lock_guard lock(mutex_);
      ++ended_;
      changed_.notify_all();
      return out;
    });
  }

  // Whether a command came to wait for the workspace (for another process with `other_process`)
  // before any command started here ended.
  bool command_waits(bool other_process = false) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return (other_process ? across_ : within_) > 0 || ended_ > 0; });
    return (other_process ? across_ : within_) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int within_ = 0;
  int across_ = 0;
  int ended_ = 0;
};

}  // namespace tessary::test
