#pragma once
// The benchmarks' server side: the test server in a process of its own (this same program started
// again with other arguments), so the client's figures never share a process with it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testserver.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::bench {

// The server options of a benchmark: no request log, so memory stays flat over many requests.
inline testserver::Server::Options server_options() {
  testserver::Server::Options options;
  options.log_requests = false;
  return options;
}

// In the server process: announces "host fingerprint" on stdout, then serves until stdin closes.
// Each input line "reply-seconds" is answered with the time the server has spent producing replies.
inline void announce_and_serve(const testserver::Server& server) {
  fmt::print("{} {}\n", server.host_port(), pinned_http::fingerprint_der(testserver::Pki::get().leaf.cert_der));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "reply-seconds") {
      fmt::print("{:.6f}\n", server.reply_seconds());
      std::fflush(stdout);
    }
  }
}

// In the driver: this program started again with `args`; `stop()` closes its stdin and waits.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    int to_server[2], from_server[2];
    if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_server[0], 0);
      ::dup2(from_server[1], 1);
      ::close(to_server[1]);
      ::close(from_server[0]);
      std::vector<char*> argv{const_cast<char*>(self.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(self.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to_server[0]);
    ::close(from_server[1]);
    stdin_ = to_server[1];
    out_ = ::fdopen(from_server[0], "r");
    char buf[512] = {};
    if (out_ != nullptr && std::fgets(buf, sizeof buf, out_)) std::istringstream(buf) >> host >> fingerprint;
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  bool ready() const { return !host.empty(); }
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (out_ != nullptr) ::fclose(out_);
    out_ = nullptr;
  }

  // The server's time spent producing replies so far (0 when it cannot be asked).
  double reply_seconds() {
    static constexpr char kAsk[] = "reply-seconds\n";
    char buf[64] = {};
    if (stdin_ < 0 || out_ == nullptr || ::write(stdin_, kAsk, sizeof kAsk - 1) != sizeof kAsk - 1 ||
        std::fgets(buf, sizeof buf, out_) == nullptr) {
      return 0;
    }
    return std::strtod(buf, nullptr);
  }

  std::string host;
  std::string fingerprint;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace tessary::bench
