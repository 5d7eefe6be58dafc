#pragma once
// Seams for tests only. Nothing in the program calls these: no command, environment variable or
// file can change the trusted roots or the time-outs.
#include <chrono>
#include <string>

#include "transport/http_client.hpp"

namespace tessary::pinned_http::testing {

// Replaces the public root store with the certificates of `pem` for clients built from now on.
// Returns false (and changes nothing) when the text holds no parsable certificate.
bool replace_root_store(const std::string& pem);

// Sets the time-outs of clients built from now on; returns the previous ones.
Timeouts set_timeouts(const Timeouts& timeouts);

}  // namespace tessary::pinned_http::testing
