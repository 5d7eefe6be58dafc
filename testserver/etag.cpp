#include "etag.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace tessary::testserver {
namespace {

// FNV-1a over the body: stable across runs and processes, so a restarted server keeps its tags.
std::string tag_of(std::string_view body) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : body) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("\"{:016x}\"", h);
}

}  // namespace

Reply conditional_json(const Request& request, int status, std::string body) {
  if (status != 200 || request.method != "GET" || request.path != "/api/depot/tree") {
    return Reply::json(status, std::move(body));
  }
  const std::string tag = tag_of(body);
  if (request.header("if-none-match") == tag) {
    Reply unchanged = Reply::text(304, "");
    unchanged.content_type.reset();
    unchanged.headers.emplace_back("ETag", tag);
    return unchanged;
  }
  Reply reply = Reply::json(200, std::move(body));
  reply.headers.emplace_back("ETag", tag);
  return reply;
}

}  // namespace tessary::testserver
