// ServerState's organisation operations: the organisation record, profile fields of user records,
// devices with their host names and check-outs, invite codes, availability, and the test controls
// that expire tokens. See state_org.hpp and routes_org.hpp.
#include <algorithm>

#include "state.hpp"

namespace tessary::testserver {
namespace {

// Yields the fallback when the key is absent or holds something other than a string, null
// included. An empty string that is present counts as a value and is returned as it is.
std::string text_or(const Json& j, const char* key, std::string fallback = {}) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Host names are stored flat under this joined key, so the same device id under two users gives
// two entries: "ann" and "d1" become "ann|d1". Seeding, lookup and removal must all build the key
// here, or entries are missed.
std::string device_key(std::string_view user_key, std::string_view device_id) {
  return std::string(user_key) + "|" + std::string(device_id);
}

}  // namespace

// The generated readers fetch each listed member with at(), so a stored record lacking one of them
// throws instead of taking the struct's default.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(OrgInfo, name, timezone, members_scope, availability_scope, organization_enabled)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(UserProfile, status, timezone, avatar, joined_at, last_seen_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(InviteCode, project_id, active, temporary)

void to_json(Json& j, const OrgState& s) {
  // The key names must match those in from_json below, which reads each of them back. A new
  // OrgState member has to be added to both functions.
  j = Json{{"org", s.org},           {"profiles", s.profiles},         {"hostnames", s.hostnames},
           {"sizes", s.sizes},       {"inviteCodes", s.invite_codes},  {"rotateRemember", s.rotate_remember},
           {"availability", s.availability}, {"meetings", s.meetings}};
}

// Every key is required: at() throws on a missing one, and members assigned before that point keep
// their new values.
void from_json(const Json& j, OrgState& s) {
  j.at("org").get_to(s.org);
  j.at("profiles").get_to(s.profiles);
  j.at("hostnames").get_to(s.hostnames);
  j.at("sizes").get_to(s.sizes);
  j.at("inviteCodes").get_to(s.invite_codes);
  s.rotate_remember = j.at("rotateRemember").get<bool>();
  s.availability = j.at("availability");
  s.meetings = j.at("meetings");
}

// ---- seed -----------------------------------------------------------------------------------

void ServerState::apply_org_seed(const Json& seed) {
  // Held for the whole seed, including the final persist, so no request that takes mu_ sees a
  // half-applied seed.
  std::lock_guard lock(mu_);
  if (const auto it = seed.find("org"); it != seed.end() && it->is_object()) {
    auto& o = org_.org;
    o.name = text_or(*it, "name", o.name);
    o.timezone = text_or(*it, "timezone", o.timezone);
    o.members_scope = text_or(*it, "membersScope", o.members_scope);
    o.availability_scope = text_or(*it, "availabilityScope", o.availability_scope);
    // value() covers only an absent key. Unlike text_or, it throws when the key is present with a
    // type that can't be converted.
    o.organization_enabled = it->value("organizationEnabled", o.organization_enabled);
  }
  // An omitted flag is reset to false, whereas omitted organisation fields keep their current
  // value.
  org_.rotate_remember = seed.value("rotateRemember", false);
  if (const auto it = seed.find("availability"); it != seed.end() && it->is_object()) org_.availability = *it;
  if (const auto it = seed.find("meetings"); it != seed.end() && it->is_array()) org_.meetings = *it;

  // Users come before projects because the locks seeded further down look up device names
  // registered in this loop.
  for (const auto& u : seed.value("users", Json::array())) {
    const std::string key = user_key_of(u.at("handle").get<std::string>());
    auto& profile = org_.profiles[key];
    profile.status = text_or(u, "status");
    profile.timezone = text_or(u, "timezone");
    profile.avatar = text_or(u, "avatar");
    // The other profile fields become empty when the seed omits them; only the joining time falls
    // back to the present.
    profile.joined_at = text_or(u, "joinedAt", now_text());
    profile.last_seen_at = text_or(u, "lastSeenAt");
    for (const auto& d : u.value("devices", Json::array())) {
      const std::string id = d.at("deviceId").get<std::string>();
      // Fallbacks chain: a device given only as "d1" gets the name "d1", and its host name then
      // defaults to that name.
      const std::string name = text_or(d, "name", id);
      devices_[key][id] = Device{id, name, key};
      org_.hostnames[device_key(key, id)] = text_or(d, "hostname", name);
    }
  }
  for (const auto& p : seed.value("projects", Json::array())) {
    const std::string name = p.at("name").get<std::string>();
    const auto found = std::find_if(projects_.begin(), projects_.end(), [&](const auto& e) { return e.second.name == name; });
    // Seeding adds details to projects that already exist, matched by name; an unknown name is
    // skipped with its codes and locks.
    if (found == projects_.end()) continue;
    Project& project = found->second;
    if (p.contains("sizeBytes")) org_.sizes[project.id] = p.at("sizeBytes").get<std::uint64_t>();
    project.last_commit_at = text_or(p, "lastCommitAt", project.last_commit_at);
    for (const auto& c : p.value("inviteCodes", Json::array())) {
      // The third member, temporary, keeps its default of false. A code that already exists is
      // overwritten and now leads to this project.
      org_.invite_codes[c.at("code").get<std::string>()] = InviteCode{project.id, c.value("active", true)};
    }
    for (const auto& l : p.value("locks", Json::array())) {
      const std::string key = user_key_of(l.at("user").get<std::string>());
      const auto u = users_.find(key);
      const std::string device_id = l.at("deviceId").get<std::string>();
      // The lock shows the device id unless this user has a registered device with that id, whose
      // name is then used.
      std::string device_name = device_id;
      if (auto d = devices_.find(key); d != devices_.end()) {
        if (auto dd = d->second.find(device_id); dd != d->second.end()) device_name = dd->second.name;
      }
      project.locks[l.at("path").get<std::string>()] =
          LockEntry{u != users_.end() ? u->second.handle : key, device_id, device_name};
    }
  }
  persist();
}

// ---- records --------------------------------------------------------------------------------

Json ServerState::org_json() const {
  // Takes no lock itself; org() calls it with mu_ already held.
  const auto& o = org_.org;
  return Json{{"name", o.name},
              {"timezone", o.timezone},
              {"membersScope", o.members_scope},
              {"availabilityScope", o.availability_scope},
              {"organizationEnabled", o.organization_enabled}};
}

void ServerState::add_profile_fields(const User& u, Json& j) const {
  const std::string key = user_key_of(u.handle);
  const auto p = org_.profiles.find(key);
  // A user without a stored profile is treated as having an empty one, so the same keys are
  // written for everybody.
  const UserProfile profile = p != org_.profiles.end() ? p->second : UserProfile{};
  j["status"] = profile.status;
  j["timezone"] = profile.timezone;
  // Empty avatar and times are sent as null, while empty status and timezone stay empty strings.
  j["avatar"] = profile.avatar.empty() ? Json(nullptr) : Json(profile.avatar);
  j["removed"] = u.removed;
  j["lastSeenAt"] = profile.last_seen_at.empty() ? Json(nullptr) : Json(profile.last_seen_at);
  j["joinedAt"] = profile.joined_at.empty() ? Json(nullptr) : Json(profile.joined_at);
  // Revisions carry no author here.
  j["revisionCount"] = 0;
  j["devices"] = devices_json(key);
}

// Reads shared maps without locking, so the caller must hold mu_, as devices() does.
void ServerState::add_device_fields(const std::string& user_key, const Device& d, Json& j) const {
  const auto host = org_.hostnames.find(device_key(user_key, d.device_id));
  j["hostname"] = host != org_.hostnames.end() ? host->second : d.name;
  const auto u = users_.find(user_key);
  std::size_t held = 0;
  for (const auto& [id, project] : projects_) {
    for (const auto& [path, l] : project.locks) {
      // Device ids can repeat across users, so the holder must match too. Locks store a handle,
      // which is converted to a key before comparing. A user missing from users_ gets a count of
      // 0.
      if (l.device_id == d.device_id && u != users_.end() && user_key_of(l.user) == user_key) ++held;
    }
  }
  j["filesCheckedOut"] = held;
}

void ServerState::adjust_project_json(const Project& p, Json& j) const {
  // Replaces the size already in the JSON only where the seed gave one; otherwise the caller's
  // value stands.
  if (const auto it = org_.sizes.find(p.id); it != org_.sizes.end()) j["sizeBytes"] = it->second;
}

// Creates the profile if the user has none yet. It neither locks nor persists, leaving both to the
// caller.
void ServerState::note_seen(const std::string& user_key) {
  org_.profiles[user_key].last_seen_at = now_text();
}

// ---- requests -------------------------------------------------------------------------------

ApiReply ServerState::org() const {
  std::lock_guard lock(mu_);
  return ApiReply::ok(Json{{"org", org_json()}});
}

ApiReply ServerState::availability() const {
  std::lock_guard lock(mu_);
  return ApiReply::ok(Json{{"availability", org_.availability}, {"meetings", org_.meetings}});
}

ApiReply ServerState::join_project(const std::string& user_key, const Json& body) {
  std::lock_guard lock(mu_);
  const std::string code = body.is_object() ? text_or(body, "code") : std::string();
  // Tested before the lookup, so even a valid code gets 403 while codes are disabled.
  if (invite_codes_disabled()) return ApiReply::error(403, "invite codes are disabled on this server");
  const auto it = org_.invite_codes.find(code);
  // Empty, unknown and inactive codes share one reply, so the client can't tell them apart.
  if (code.empty() || it == org_.invite_codes.end() || !it->second.active) {
    return ApiReply::error(404, "invalid invite code");
  }
  const auto p = projects_.find(it->second.project_id);
  // The code may refer to a project that is no longer in projects_, which is answered like an
  // unknown code.
  if (p == projects_.end()) return ApiReply::error(404, "invalid invite code");
  p->second.members.insert(user_key);
  persist();
  Json project = project_json(p->second);
  // Must follow project_json, since it overwrites the size in that result.
  adjust_project_json(p->second, project);
  return ApiReply::ok(Json{{"project", std::move(project)}});
}

ApiReply ServerState::devices(const std::string& user_key) const {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  // A user without devices gets an empty list together with the limit, not an error.
  if (const auto own = devices_.find(user_key); own != devices_.end()) {
    for (const auto& [id, d] : own->second) {
      Json j{{"deviceId", d.device_id}, {"name", d.name}};
      add_device_fields(user_key, d, j);
      list.push_back(std::move(j));
    }
  }
  return ApiReply::ok(Json{{"devices", std::move(list)}, {"maxDevices", max_devices_}});
}

ApiReply ServerState::remove_device(const std::string& user_key, const Json& body) {
  std::lock_guard lock(mu_);
  const std::string device_id = body.is_object() ? text_or(body, "deviceId") : std::string();
  if (device_id.empty()) return ApiReply::error(400, "deviceId is required");
  const auto u = users_.find(user_key);
  const bool admin = u != users_.end() && administers(u->second);
  std::string owner;
  // The caller's own device takes precedence, so an administrator who shares a device id with
  // somebody else removes their own.
  if (auto own = devices_.find(user_key); own != devices_.end() && own->second.contains(device_id)) {
    owner = user_key;
  } else {
    for (const auto& [key, devices] : devices_) {
      if (devices.contains(device_id)) owner = key;
    }
    // Existence is settled before permission: an id nobody has gives 404, and another user's
    // device gives 403 to anyone but an administrator.
    if (owner.empty()) return ApiReply::error(404, "device not found");
    if (!admin) return ApiReply::error(403, "not your device");
  }
  // From here on everything tied to the device goes with it: host name, file locks, sessions and
  // remembered tokens. Each match needs both owner and device id, so another user's device with
  // the same id is untouched.
  devices_[owner].erase(device_id);
  org_.hostnames.erase(device_key(owner, device_id));
  for (auto& [id, project] : projects_) {
    // Lock entries hold a handle and need converting, while sessions and remembered tokens below
    // are compared with the key directly.
    std::erase_if(project.locks, [&](const auto& e) { return e.second.device_id == device_id && user_key_of(e.second.user) == owner; });
  }
  std::erase_if(sessions_, [&](const auto& e) { return e.second.user == owner && e.second.device_id == device_id; });
  std::erase_if(remember_, [&](const auto& e) { return e.second.user == owner && e.second.device_id == device_id; });
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// ---- test controls --------------------------------------------------------------------------

void ServerState::expire_sessions() {
  // Remembered tokens stay in place, so this expires sessions without forgetting devices.
  std::lock_guard lock(mu_);
  sessions_.clear();
  persist();
}

void ServerState::forget_remembered() {
  // The counterpart of expire_sessions: current sessions stay, only the remembered tokens go.
  std::lock_guard lock(mu_);
  remember_.clear();
  persist();
}

void ServerState::set_rotate_remember(bool rotate) {
  std::lock_guard lock(mu_);
  org_.rotate_remember = rotate;
}

}  // namespace tessary::testserver
