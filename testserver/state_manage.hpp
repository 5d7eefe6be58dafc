#pragma once
// What the server keeps for its administration beyond users, projects and the organisation
// record: the configuration with its fixed part, the shutdown requests and the clock.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tessary::testserver {

struct ManageState {
  nlohmann::json config;     // saved settings by key beyond the organisation record (defaults until saved)
  nlohmann::json read_only;  // settings fixed in the configuration file, or null
  std::size_t shutdowns = 0;
  std::atomic<std::int64_t> clock_offset{0};  // seconds added to the real time
};

}  // namespace tessary::testserver
