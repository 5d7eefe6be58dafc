// Conditional GETs of the depot tree: its JSON reply carries an ETag made from the body, and a
// request whose If-None-Match names the current one gets 304 without a body.
#pragma once

#include <string>
#include <string_view>

#include "state.hpp"
#include "testserver.hpp"

namespace tessary::testserver {

// The tag of a body: stable across runs and processes, so a restarted server keeps its tags.
std::string etag_of(std::string_view body);

// The reply to `request` for a tagged body: 304 without a body when If-None-Match names its tag,
// else the JSON with its ETag.
Reply conditional_json(const Request& request, const TaggedJson& tagged);

}  // namespace tessary::testserver
