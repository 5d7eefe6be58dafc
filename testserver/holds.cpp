/*
 * Keeps a set of "METHOD PATH" keys and blocks callers of wait until their key leaves the set or
 * release_all opens every hold for good; control_line turns text lines into changes to that set or
 * to the sessions.
 */
#include "holds.hpp"

namespace tessary::testserver {

void Holds::hold(std::string key) {
  std::lock_guard lock(mu_);
  held_.insert(std::move(key));
}

void Holds::release(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    held_.erase(key);
  }
  changed_.notify_all();
}

void Holds::release_all() {
  {
    std::lock_guard lock(mu_);
    held_.clear();
    // Nothing sets this back, so a key held after release_all no longer blocks anyone.
    closed_ = true;
  }
  changed_.notify_all();
}

void Holds::wait(std::string_view method, std::string_view path) {
  const std::string key = std::string(method) + " " + std::string(path);
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || !held_.contains(key); });
}

void control_line(std::string_view line, ServerState& state, Holds& holds) {
  if (line.starts_with("hold ")) return holds.hold(std::string(line.substr(5)));
  if (line.starts_with("release ")) return holds.release(std::string(line.substr(8)));
  if (line == "expire-tokens") return state.expire_sessions();
  if (line == "forget-remembered") return state.forget_remembered();
}

}  // namespace tessary::testserver
