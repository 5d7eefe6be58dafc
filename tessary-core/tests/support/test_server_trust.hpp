#pragma once
// For test programs that talk to the test server over TLS: the test CA is trusted in place of the
// public roots and time-outs are short. A program registers the environment once:
//   [[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new test::TestServerTrust);
// Header-only: only programs that link the test server include it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testserver.hpp"
#include "transport/pinned_http.hpp"
#include "transport/pinned_http_testing.hpp"

namespace tessary::test {

// Fingerprint text of a test credential.
inline std::string fingerprint_of(const testserver::Credential& c) { return pinned_http::fingerprint_der(c.cert_der); }

class TestServerTrust : public ::testing::Environment {
 public:
  explicit TestServerTrust(std::chrono::milliseconds read_timeout = std::chrono::milliseconds(1000))
      : read_timeout_(read_timeout) {}
  void SetUp() override {
    ASSERT_TRUE(pinned_http::testing::replace_root_store(testserver::Pki::get().ca.cert_pem));
    pinned_http::testing::set_timeouts(
        {std::chrono::milliseconds(2000), read_timeout_, std::chrono::milliseconds(1000)});
  }

 private:
  std::chrono::milliseconds read_timeout_;
};

// Waits longer for data while in scope: for a test whose server holds requests back on purpose.
class LongerReadTimeout {
 public:
  explicit LongerReadTimeout(std::chrono::milliseconds read = std::chrono::seconds(15)) {
    auto t = pinned_http::testing::set_timeouts({});
    previous_ = t;
    t.read = read;
    pinned_http::testing::set_timeouts(t);
  }
  ~LongerReadTimeout() { pinned_http::testing::set_timeouts(previous_); }
  LongerReadTimeout(const LongerReadTimeout&) = delete;
  LongerReadTimeout& operator=(const LongerReadTimeout&) = delete;

 private:
  pinned_http::Timeouts previous_;
};

}  // namespace tessary::test
