#pragma once
// The transport tests trust the test CA in place of the public roots and use short time-outs.
#include <string>

#include "pinned_http.hpp"
#include "testserver.hpp"

namespace tessary::test {

// Fingerprint text of a test credential.
inline std::string fingerprint_of(const testserver::Credential& c) { return pinned_http::fingerprint_der(c.cert_der); }

}  // namespace tessary::test
