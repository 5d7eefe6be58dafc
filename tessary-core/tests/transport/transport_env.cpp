/*
 * Registers a GoogleTest environment whose SetUp runs before the first test, so trust and
 * time-outs are in place when clients are built.
 */
#include "transport_env.hpp"

#include <gtest/gtest.h>

#include "pinned_http_testing.hpp"

namespace tessary::test {
namespace {

class TransportEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(pinned_http::testing::replace_root_store(testserver::Pki::get().ca.cert_pem));
    pinned_http::testing::set_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(400),
                                        std::chrono::milliseconds(1000)});
  }
};

// Registration happens during static initialisation; GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TransportEnvironment);

}  // namespace
}  // namespace tessary::test
