/*
 * Derives a tag from a body's bytes and uses it to answer a repeated request with 304 instead of
 * the full JSON.
 */
#include "etag.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tessary::testserver {

// FNV-1a over the body.
std::string etag_of(std::string_view body) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : body) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // The quotes belong to the tag and take part in the comparison with If-None-Match.
  return fmt::format("\"{:016x}\"", h);
}

Reply conditional_json(const Request& request, const TaggedJson& tagged) {
  if (request.header("if-none-match") == tagged.etag) {
    Reply unchanged = Reply::text(304, "");
    unchanged.content_type.reset();
    unchanged.headers.emplace_back("ETag", tagged.etag);
    return unchanged;
  }
  Reply reply = Reply::json(200, tagged.text);
  reply.headers.emplace_back("ETag", tagged.etag);
  return reply;
}

}  // namespace tessary::testserver
