#pragma once
// The api tests: the stateful test server on loopback, trusted through the test CA (standing in
// for the public roots) or through a pin of its leaf.
#include <string>

#include "api/api.hpp"
#include "api_routes.hpp"
#include "test_support.hpp"
#include "testserver.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::test {

// A server whose /api/ routes answer from a ServerState, with an administrator and a member.
struct ApiServer {
  explicit ApiServer(testserver::Server::Options options = {});

  std::string host() const { return server.host_port(); }
  // The pin of the server's certificate.
  std::string pin() const;
  // A client trusted by the pin, signed in as `user`.
  api::ApiClient signed_in(const std::string& user, const std::string& password);

  testserver::Server server;
  testserver::ServerState state;
  testserver::Identity identity;
};

}  // namespace tessary::test
