/*
 * Sets up what the api tests share: a server that answers /api/ requests from its own in-memory
 * state, and clients that trust it by the fingerprint of the certificate it serves and sign in
 * over the same route.
 */
#include "api_env.hpp"

#include <gtest/gtest.h>

#include "test_server_trust.hpp"

namespace tessary::test {
namespace {

// Runs during static initialization because googletest wants environments registered before the
// tests start; it takes ownership of the object.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new TestServerTrust(std::chrono::milliseconds(2000)));

const testserver::Credential& credential(testserver::Identity id) {
  const auto& pki = testserver::Pki::get();
  switch (id) {
    case testserver::Identity::Leaf: return pki.leaf;
    case testserver::Identity::ExpiredLeaf: return pki.expired_leaf;
    case testserver::Identity::WrongNameLeaf: return pki.wrong_name_leaf;
    case testserver::Identity::SelfSignedLeaf: return pki.self_signed_leaf;
    case testserver::Identity::SecondCaLeaf: return pki.second_ca_leaf;
  }
  // Reached only for a value outside the enumerators.
  return pki.leaf;
}

}  // namespace

ApiServer::ApiServer(testserver::Server::Options options) : server(options), identity(options.identity) {
  state.add_user("admin", "admin-pw", "admin");
  state.add_user("Ann", "ann-pw");
  // The handler captures `this`, so the object must stay at its address while the server runs.
  server.route("*", "/api/*", [this](const testserver::Request& r) {
    const auto reply = testserver::handle_api(state, {r.method, r.target, r.headers, r.body});
    return testserver::Reply::json(reply.status, reply.body.dump());
  });
}

std::string ApiServer::pin() const { return pinned_http::fingerprint_der(credential(identity).cert_der); }

api::ApiClient ApiServer::signed_in(const std::string& user, const std::string& password) {
  auto client = api::ApiClient::create(host(), pinned_http::TrustMode::pin(pin()));
  EXPECT_TRUE(client);
  auto reply = client->login(user, password, "device-" + user, "box", false);
  EXPECT_TRUE(reply) << reply.error().display();
  return std::move(*client);
}

}  // namespace tessary::test
