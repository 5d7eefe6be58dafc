/*
 * Builds hooks that disturb chosen requests to a test server. Each hook wraps a matcher that
 * decides whether a request is hit; a hook that returns a reply replaces the normal handling, and
 * one that returns nothing lets the request go on.
 */
#include "faults.hpp"

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "api_routes.hpp"

namespace tessary::testserver::faults {
namespace {

// True while the matching request is among the first `times` (every one when `times` is 0).
std::function<bool(const Request&)> matcher(std::string method, std::string route, Match match) {
  // Shared so that copies of the hook count together; a counter held by value would start afresh
  // in each copy.
  auto count = std::make_shared<std::atomic<int>>(0);
  return [method = std::move(method), route = std::move(route), match = std::move(match), count](const Request& r) {
    if (r.method != method || r.path != route) return false;
    // Tested before counting, so requests for other paths do not use up the allowance.
    if (match.path && r.param("path") != match.path) return false;
    // The atomic step gives concurrent requests different numbers. With times = 1, n = 0 fires and
    // n = 1 passes.
    const int n = count->fetch_add(1);
    return match.times == 0 || n < match.times;
  };
}

}  // namespace

Server::Hook on(std::string method, std::string route, Reply reply, Match match) {
  auto hit = matcher(std::move(method), std::move(route), std::move(match));
  return [hit, reply = std::move(reply)](const Request& r) -> std::optional<Reply> {
    if (!hit(r)) return std::nullopt;
    return reply;
  };
}

Server::Hook on(std::string method, std::string route, std::function<void()> action, Match match) {
  auto hit = matcher(std::move(method), std::move(route), std::move(match));
  return [hit, action = std::move(action)](const Request& r) -> std::optional<Reply> {
    if (hit(r)) action();
    return std::nullopt;
  };
}

// Keeps a reference to the state, which must outlive the hook.
Server::Hook answer_lost(ServerState& state, std::string method, std::string route, Match match) {
  auto hit = matcher(std::move(method), std::move(route), std::move(match));
  return [hit, &state](const Request& r) -> std::optional<Reply> {
    if (!hit(r)) return std::nullopt;
    const ApiReply done = handle_api(state, {r.method, r.target, r.headers, r.body});
    return truncated(done.text());
  };
}

Reply truncated(const std::string& bytes) {
  Reply reply;
  reply.content_type = "application/octet-stream";
  // The state lives in the lambda, so every copy of this reply sends its own half.
  std::optional<Reply::Piece> half = Reply::Piece{{}, bytes.substr(0, bytes.size() / 2)};
  // Announces the full size but delivers half: for 5 bytes, 2 are sent. The next call returns none
  // and ends the stream early.
  reply.stream = Reply::Stream{bytes.size(), [half]() mutable {
                                 auto piece = std::move(half);
                                 // A moved-from optional still holds a value, so without the reset
                                 // the stream would never end.
                                 half.reset();
                                 return piece;
                               }};
  return reply;
}

Reply error(int status, const std::string& message) {
  return Reply::json(status, nlohmann::json{{"error", message}}.dump());
}

}  // namespace tessary::testserver::faults
