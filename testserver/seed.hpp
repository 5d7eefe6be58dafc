#pragma once
// Seeding a ServerState from a JSON file, for the test server program:
//   {"version": "0.3.0", "maxDevices": 3,
//    "users": [{"handle": "ann", "password": "pw", "role": "member", "displayName": "Ann"}],
//    "projects": [{"name": "Alpha", "members": ["ann"], "ignore": "*.tmp"}],
//    "clock": "2026-01-02T03:04:05Z"}
// The clock dates the revisions made from then on (routes_repo.hpp seeds revisions).
// Every key is optional. A file that cannot be read or does not have this shape is an error.
#include <filesystem>
#include <string>

#include "state.hpp"

namespace tessary::testserver {

// Applies the seed; answers an empty text on success, else what was wrong.
std::string apply_seed_file(ServerState& state, const std::filesystem::path& file);

}  // namespace tessary::testserver
