#pragma once
// What the server keeps for its administration beyond users and projects: the configuration with
// its fixed part, the projects' invite codes, the shutdown requests and the clock.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tessary::testserver {

struct InviteCodes {
  bool has_permanent = false;  // a permanent code was ever set (an empty one included)
  std::string permanent;       // ^[A-Z0-9]{0,6}$, empty only while inactive
  bool permanent_active = false;
  std::string temporary;       // six characters, made when first shown
};

struct ManageState {
  nlohmann::json config;     // the editable settings by key (defaults until seeded or saved)
  nlohmann::json read_only;  // settings fixed in the configuration file, or null
  std::map<std::string, InviteCodes> invites;  // project id -> codes
  std::size_t shutdowns = 0;
  std::atomic<std::int64_t> clock_offset{0};  // seconds added to the real time
};

}  // namespace tessary::testserver
