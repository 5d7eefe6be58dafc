#pragma once
// Records of the server's replies.
#include <expected>
#include <string>

#include "jsonio.hpp"

namespace tessary::api {

struct LockInfo {
  std::string username;
  std::string device_id;
  std::string device_name;

  static std::expected<LockInfo, std::string> from_json(const json::Value& v);
  bool operator==(const LockInfo&) const = default;
};

}  // namespace tessary::api
