#pragma once
// What the server keeps for accounts beyond sign-in: each user's status, time zone, picture and
// last request, the weekly free hours and the meetings. Held inside ServerState under its mutex;
// the operations are ServerState members defined in state_account.cpp. Kept in memory only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::testserver {

struct Profile {
  std::string status;
  std::string timezone;
  std::string last_seen_at;  // ISO-8601 UTC of the last request, empty when never seen
  std::string avatar_png;    // the picture's bytes, empty for none
  int avatar_version = 0;    // raised by every upload; part of the picture's path
};

struct AccountState {
  std::map<std::string, Profile> profiles;                     // user key -> profile
  std::map<std::string, std::vector<std::string>> free_hours;  // user key -> sorted slot keys "d-h"
  std::vector<nlohmann::json> meetings;                        // {id, weekNumber, startDay, ...}
  std::int64_t next_meeting = 1;
  bool hide_owner = false;  // the owner is left out of other users' lists
};

// Whether `key` is a slot key "d-h" with d 0..6 and h 0..23, written without leading zeros.
bool valid_slot_key(std::string_view key);

}  // namespace tessary::testserver
