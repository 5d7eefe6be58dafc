/*
 * Works out the names a sign-in uses, from the caller's request, the session cache and the
 * server's reply, and builds the key under which a token is stored. These are text operations on
 * their arguments, with no network, file access or shared state.
 */
#include "auth.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessary::auth {
namespace {

// Changes A-Z only, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

std::expected<HostAndUser, api::ApiError> resolve_host_and_user(const AuthRequest& request,
                                                                const std::optional<config::SessionCache>& cache) {
  HostAndUser out;
  if (request.server) out.server = *request.server;
  else if (cache) out.server = cache->host;
  else return std::unexpected(api::ApiError::connection("no server: pass --server or run 'tessary login --server HOST:PORT'"));

  // The user falls back independently of the server: a request naming just a server still takes
  // the cached user name.
  if (request.user) out.user = *request.user;
  else if (cache) out.user = cache->username;
  else return std::unexpected(api::ApiError::connection("no username: pass --user or run 'tessary login --user <name>'"));
  return out;
}

ParsedHost parse_host(std::string_view text) {
  if (text.starts_with("http://")) return {false, std::string(text.substr(7))};
  if (text.starts_with("https://")) return {true, std::string(text.substr(8))};
  return {true, std::string(text)};
}

std::string canonical_username(const api::LoginResponse& reply, std::string_view typed) {
  if (reply.user && reply.user->is_object()) {
    const auto it = reply.user->find("username");
    // The type test must precede get_ref, which throws when the value is not a string.
    if (it != reply.user->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::string(typed);
}

// Host "Box:8443" with user "@Ann" or "ann" gives "box:8443|@ann"; user "@" gives "box:8443|".
std::string credential_account_key(std::string_view host, std::string_view user) {
  std::string name;
  std::ranges::copy_if(user, std::back_inserter(name), [](char c) { return c != '@'; });
  const std::string suffix = name.empty() ? std::string() : "@" + ascii_lower(name);
  return fmt::format("{}|{}", ascii_lower(host), suffix);
}

}  // namespace tessary::auth
