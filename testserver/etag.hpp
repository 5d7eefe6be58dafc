// Conditional GETs of the depot tree: its JSON reply carries an ETag made from the body, and a
// request whose If-None-Match names the current one gets 304 without a body.
#pragma once

#include <string>

#include "testserver.hpp"

namespace tessary::testserver {

// Reply::json, with the ETag rule for GET /api/depot/tree answered 200.
Reply conditional_json(const Request& request, int status, std::string body);

}  // namespace tessary::testserver
