#pragma once
// The organisation layer of the test server's state: the organisation record, the users' profile
// fields (status, time zone, avatar), device host names, seeded project sizes, invite codes, the
// availability answer and whether a resume rotates the remembered token. ServerState holds one
// `OrgState` behind its one mutex; the operations are in state_org.cpp.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tessary::testserver {

struct OrgInfo {
  std::string name = "Test organisation";
  std::string timezone = "UTC";
  std::string members_scope = "project";
  std::string availability_scope = "project";
  bool organization_enabled = true;
};

struct UserProfile {
  std::string status;
  std::string timezone;
  std::string avatar;  // a server path such as "/api/avatars/ann", or empty
  std::string joined_at;
  std::string last_seen_at;
};

struct InviteCode {
  std::string project_id;
  bool active = true;
  bool temporary = false;  // a project's one temporary code (else its one permanent code)
};

struct OrgState {
  OrgInfo org;
  std::map<std::string, UserProfile> profiles;      // user key -> profile
  std::map<std::string, std::string> hostnames;     // "{user key}|{device id}" -> host name
  std::map<std::string, std::uint64_t> sizes;       // project id -> size reported instead of the sum
  std::map<std::string, InviteCode> invite_codes;   // code -> project; each project has at most one of each kind
  bool rotate_remember = false;
  nlohmann::json availability = nlohmann::json::object();  // user name -> slot keys
  nlohmann::json meetings = nlohmann::json::array();
};

void to_json(nlohmann::json& j, const OrgState& s);
void from_json(const nlohmann::json& j, OrgState& s);

}  // namespace tessary::testserver
