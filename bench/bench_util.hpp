#pragma once
// Helpers shared by the benchmark programs: timing, shell commands and the figure line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessary::bench {

inline double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double best_of(int n, const std::function<void()>& f) {
  double best = 1e100;
  for (int i = 0; i < n; ++i) best = std::min(best, seconds(f));
  return best;
}

inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    fmt::print(stderr, "command failed: {}\n", cmd);
    std::exit(1);
  }
}

inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (const auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// One figure: what, the ratio (or value), the detail, the goal and whether it holds.
inline void line(std::string_view what, double ratio, std::string_view detail, std::string_view goal, bool holds) {
  fmt::print("{:<44} {:>8.2f}   goal {:<22} {:<5} {}\n", what, ratio, goal, holds ? "HOLDS" : "MISS", detail);
  std::fflush(stdout);
}

}  // namespace tessary::bench
