#pragma once
// Test controls of the server program: routes whose replies are held until released, and the
// control lines read from standard input.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "state.hpp"

namespace tessary::testserver {

// Thread-safety: every member may be called from any thread.
class Holds {
 public:
  void hold(std::string key);
  void release(const std::string& key);
  void release_all();
  // Blocks while "{method} {path}" is held.
  void wait(std::string_view method, std::string_view path);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  bool closed_ = false;
};

// Applies one control line: "hold METHOD PATH", "release METHOD PATH", "expire-tokens",
// "forget-remembered". Other lines are ignored.
void control_line(std::string_view line, ServerState& state, Holds& holds);

}  // namespace tessary::testserver
