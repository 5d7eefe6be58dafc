// The dispatcher behind a pipe. Each input line is one call:
//   {"id":N,"cmd":"pins_set","args":{...}}
// and each output line one answer or progress message:
//   {"id":N,"ok":true,"value":...}   {"id":N,"ok":false,"error":"..."}   {"channel":C,"message":{...}}
// The four synchronous commands are answered before the next line is read. Nothing else is
// written (arguments carry tokens and secrets). At end of input every call is awaited; exit 0.
// TESSARY_TEST_CA_FILE (this test program only) names a PEM file whose certificates replace the
// public root store, so a browser test can meet a server signed by the test CA.
// TESSARY_TEST_READ_TIMEOUT_MS (this test program only) shortens the wait for a server that sends
// nothing, so a browser test can meet a request that times out.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "args.hpp"
#include "base/jsonio.hpp"
#include "dispatch.hpp"
#include "outbox.hpp"
#include "pool.hpp"
#include "request.hpp"
#include "transport/pinned_http_testing.hpp"

namespace desktop = tessary::desktop;

namespace {

std::string answer_line(std::string_view id, const desktop::Answer& a) {
  std::string line = "{\"id\":";
  line += id;
  line += a.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
  line += a.json;
  line += '}';
  return line;
}

class LineResponder : public desktop::Responder {
 public:
  LineResponder(desktop::Outbox& out, std::string id) : out_(out), id_(std::move(id)) {}
  void answer(desktop::Answer a) noexcept override {
    try {
      out_.push(answer_line(id_, a));
    } catch (...) {
    }
  }

 private:
  desktop::Outbox& out_;
  std::string id_;
};

class LineChannel : public desktop::Channel {
 public:
  LineChannel(desktop::Outbox& out, std::uint64_t id) : out_(out), id_(id) {}
  void send(std::string message) noexcept override {
    try {
      out_.push("{\"channel\":" + std::to_string(id_) + ",\"message\":" + message + "}");
    } catch (...) {
    }
  }

 private:
  desktop::Outbox& out_;
  std::uint64_t id_;
};

class StdioShell : public desktop::ShellContext {
 public:
  explicit StdioShell(desktop::Outbox& out) : out_(out) {}
  ~StdioShell() override { pool_.close(); }
  tessary::hashcache::SharedHashCache& hash_cache() override { return cache_; }
  desktop::CommandPool& pool() override { return pool_; }
  std::shared_ptr<desktop::Channel> channel(std::uint64_t id) override {
    return std::make_shared<LineChannel>(out_, id);
  }
  // Every call answered.
  void finish() { pool_.close(); }

 private:
  desktop::Outbox& out_;
  tessary::hashcache::SharedHashCache cache_;
  desktop::CommandPool pool_;
};

void handle_line(StdioShell& shell, desktop::Outbox& out, const std::string& line) {
  auto members = desktop::split_object(line);
  if (!members) return;
  const auto id_it = members->find("id");
  if (id_it == members->end()) return;
  auto id_value = tessary::json::parse(id_it->second);
  if (!id_value || !id_value->is_number_integer()) return;
  const std::string id = tessary::json::compact(*id_value);

  std::string name;
  if (auto it = members->find("cmd"); it != members->end()) {
    if (auto v = tessary::json::parse(it->second); v && v->is_string()) name = v->get<std::string>();
  }
  std::string args = "{}";
  if (auto it = members->find("args"); it != members->end() && it->second != "null") args = std::string(it->second);

  desktop::Request request{name, std::move(args), std::make_unique<LineResponder>(out, id)};
  if (!desktop::dispatch_command(shell, std::move(request))) {
    out.push(answer_line(id, desktop::Answer::reject(desktop::not_found_text(name))));
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  if (const char* ca_file = std::getenv("TESSARY_TEST_CA_FILE"); ca_file && *ca_file) {
    std::ifstream in(ca_file, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    if (!in || !tessary::pinned_http::testing::replace_root_store(pem.str())) {
      std::fprintf(stderr, "cannot use %s as the root store\n", ca_file);
      return 1;
    }
  }
  if (const char* text = std::getenv("TESSARY_TEST_READ_TIMEOUT_MS"); text && *text) {
    const std::string_view ms(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
    if (error != std::errc() || end != ms.data() + ms.size() || value <= 0) {
      std::fprintf(stderr, "TESSARY_TEST_READ_TIMEOUT_MS must be a positive number of milliseconds\n");
      return 1;
    }
    tessary::pinned_http::Timeouts timeouts;
    timeouts.read = std::chrono::milliseconds(value);
    tessary::pinned_http::testing::set_timeouts(timeouts);
  }
  desktop::Outbox out;
  std::thread writer([&out] {
    while (auto item = out.pop()) {
      std::fwrite(item->data(), 1, item->size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  });
  {
    StdioShell shell(out);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      handle_line(shell, out, line);
    }
    shell.finish();
  }
  out.close();
  writer.join();
  return 0;
}
