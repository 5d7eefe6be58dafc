#pragma once
// What the shell hands the dispatcher for one page call, and what the dispatcher needs of the
// shell. The shell implements Responder, Channel and ShellContext; the dispatcher never touches a
// toolkit.
//
//   Request req{"pins_set", R"({"host":"h","fingerprint":"AA"})", std::make_unique<MyResponder>(id)};
//   if (!desktop::dispatch_command(shell, std::move(req)))
//     reject(id, desktop::not_found_text(name));
//
// Arguments arrive and answers leave as JSON text: a large status input is never turned into a
// generic JSON tree on the way.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/hashcache.hpp"

namespace tessary::desktop {

class CommandPool;

// One answer: a resolution with a compact JSON value, or a rejection whose JSON value is a string.
struct Answer {
  bool ok = true;
  std::string json;  // compact JSON text

  static Answer resolve(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer null() { return {true, "null"}; }
  // The message as a JSON string (invalid UTF-8 becomes U+FFFD).
  static Answer reject(std::string_view message);
};

// The shell's way to answer one call. Called at most once, from any thread; must not block on the
// main thread nor throw.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void answer(Answer answer) noexcept = 0;
};

// A progress channel the page created. send() hands one compact JSON message to the shell's
// outgoing queue (the same queue its answers take, so a call's messages precede its answer); it
// must return at once, never throw, and drop messages once the channel is closed.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string message) noexcept = 0;
};

// What the shell supplies to handlers without the page.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // The desktop's hash cache for the whole run.
  virtual hashcache::SharedHashCache& hash_cache() = 0;
  // The threads the 23 task commands run on.
  virtual CommandPool& pool() = 0;
  // The page's channel with this id (a channel argument is {"channel": id}).
  virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
  // The application's cache folder, none when it cannot be resolved (config::app_cache_dir()).
  virtual std::optional<std::filesystem::path> cache_dir();
};

struct Request {
  std::string name;
  std::string args;  // JSON text of the argument object
  std::unique_ptr<Responder> responder;
};

// Answers exactly once: a Reply dropped unanswered rejects with "background task failed".
class Reply {
 public:
  explicit Reply(std::unique_ptr<Responder> responder) : responder_(std::move(responder)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) = delete;
  ~Reply();
  void send(Answer answer) noexcept;

 private:
  std::unique_ptr<Responder> responder_;  // null once answered
};

inline constexpr std::string_view kLostWork = "background task failed";

// The shell's own texts, shared by every host of the dispatcher.
std::string not_found_text(std::string_view name);
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace tessary::desktop
