#pragma once
// A shell as the tests need it: one ordered outbox for answers and channel messages, channels
// that can be closed like a page reload, and a responder that fails the test on a second answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonio.hpp"
#include "dispatch.hpp"
#include "pool.hpp"
#include "request.hpp"

namespace tessary::desktop::test {

// One line the shell would send to the page.
struct Outgoing {
  bool is_answer = false;
  std::uint64_t id = 0;  // call id or channel id
  bool ok = false;       // answers only
  std::string json;
};

class FakeShell : public ShellContext {
 public:
  FakeShell() = default;
  ~FakeShell() override { pool_.close(); }  // every call answered before the outbox goes

  hashcache::SharedHashCache& hash_cache() override { return cache_; }
  CommandPool& pool() override { return pool_; }
  std::shared_ptr<Channel> channel(std::uint64_t id) override;
  std::optional<std::filesystem::path> cache_dir() override { return cache_dir_; }

  void set_cache_dir(std::optional<std::filesystem::path> dir) { cache_dir_ = std::move(dir); }
  // Closes a channel as a page reload would: later messages are dropped.
  void close_channel(std::uint64_t id);

  // Dispatches a call; returns its id, or none when the name is not a command.
  std::optional<std::uint64_t> start(std::string name, std::string args);
  // Starts a call and waits for its answer.
  Outgoing call(std::string name, std::string args = "{}");
  Outgoing wait(std::uint64_t id, std::chrono::seconds limit = std::chrono::seconds(60));
  bool answered(std::uint64_t id);

  std::vector<Outgoing> outbox();
  std::vector<std::string> messages(std::uint64_t channel);
  void push(Outgoing out);

 private:
  hashcache::SharedHashCache cache_;
  std::optional<std::filesystem::path> cache_dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outgoing> outbox_;          // guarded by mutex_
  std::map<std::uint64_t, bool> open_;    // channel id -> open; guarded by mutex_
  std::map<std::uint64_t, int> answers_;  // call id -> answers seen; guarded by mutex_
  std::uint64_t next_id_ = 1;             // guarded by mutex_
  CommandPool pool_;
};

// Parsed JSON of an answer, for assertions.
inline json::Value parsed(const Outgoing& out) { return json::Value::parse(out.json); }
inline std::string text_of(const Outgoing& out) { return parsed(out).get<std::string>(); }

// A JSON string literal of a text.
inline std::string quoted(std::string_view text) { return json::compact(json::Value(std::string(text))); }

}  // namespace tessary::desktop::test
