#pragma once
// What the server keeps for accounts beyond the organisation layer (state_org.hpp): the pictures'
// bytes and versions, and whether the owner is hidden from others. Held inside ServerState under
// its mutex; the operations are ServerState members defined in state_account.cpp. Kept in memory
// only.
#include <map>
#include <string>
#include <string_view>

namespace tessary::testserver {

struct Picture {
  std::string png;  // the picture's bytes
  int version = 0;  // raised by every upload; part of the picture's path
};

struct AccountState {
  std::map<std::string, Picture> pictures;  // user key -> picture
  bool hide_owner = false;                  // the owner is left out of other users' lists
};

// Whether `key` is a slot key "d-h" with d 0..6 and h 0..23, written without leading zeros.
bool valid_slot_key(std::string_view key);

}  // namespace tessary::testserver
