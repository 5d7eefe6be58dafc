/*
 * Builds a lock record from JSON with three required fields; a failure is returned as text,
 * without a record.
 */
#include "api.hpp"

namespace tessary::api {

std::expected<LockInfo, std::string> LockInfo::from_json(const json::Value& v) {
  LockInfo r;
  json::Fields f(v, "LockInfo", 3);
  f.req("username", r.username).req("deviceId", r.device_id).req("deviceName", r.device_name);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

}  // namespace tessary::api
