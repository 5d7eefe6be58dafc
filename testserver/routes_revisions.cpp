/*
 * Answers GET /api/revisions. For other paths revision_routes returns none; otherwise it checks
 * the method, the X-Project header and the user's access before it reads the query. query_values
 * collects a parameter's values in order, number reads them strictly, and the filters go to
 * ServerState::revisions, which builds the reply.
 */
#include "routes_revisions.hpp"

#include <charconv>

#include "testserver.hpp"

namespace tessary::testserver {
namespace {

// Every value of the query parameter `name`, decoded, in order.
std::vector<std::string> query_values(std::string_view target, std::string_view name) {
  std::vector<std::string> out;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // Without an '=' the whole pair is the name and its value is empty, so "?limit" reaches number
    // as "" and is refused.
    if (percent_decode(pair.substr(0, eq)) == name) {
      out.push_back(eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// A whole decimal number, or none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12x";
  // a sign or an overflowing number is refused too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool revision_route_known(const std::vector<std::string>& parts) { return parts.size() == 1 && parts[0] == "revisions"; }

std::optional<ApiReply> revision_routes(const SignedInRequest& r) {
  if (!revision_route_known(r.parts)) return std::nullopt;
  if (r.request.method != "GET") return ApiReply::error(405, "method not allowed");
  const std::string* project = r.request.header("X-Project");
  if (!project || project->empty()) return ApiReply::error(400, "no project selected (X-Project)");
  if (auto refused = r.state.check_project(r.user, *project)) return *refused;

  const auto& target = r.request.target;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> before;
  if (const auto v = query_values(target, "limit"); !v.empty()) {
    // The last value wins when the parameter is repeated: limit=5&limit=9 gives 9.
    limit = number(v.back());
    if (!limit || *limit == 0) return ApiReply::error(400, "limit must be a positive whole number");
  }
  if (const auto v = query_values(target, "before"); !v.empty()) {
    before = number(v.back());
    if (!before) return ApiReply::error(400, "before must be a whole number");
  }
  const auto q = query_values(target, "q");
  return r.state.revisions(*project, limit, before, q.empty() ? std::string() : q.back(), query_values(target, "path"));
}

}  // namespace tessary::testserver
