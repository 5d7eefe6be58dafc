// The server's administration beyond users and projects: the configuration (with a part fixed in
// the configuration file and settings that wait for a restart), invite codes, backup checks,
// devices with their checked-out files, and the server's clock.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "state.hpp"
#include "testserver.hpp"

namespace tessary::testserver {
namespace {

// Editable settings and their defaults; a saved value must have the default's kind.
Json default_config() {
  // This table also defines which settings exist: admin_save_config skips keys that are not in it,
  // and config_refusal takes the required kind from the value here. A new setting therefore has to
  // be added here before it can be saved.
  return Json{{"name", "Test organisation"},
              {"timezone", "UTC"},
              {"port", 9443},
              {"web_port", 9444},
              {"bind_address", ""},
              {"disable_tls", false},
              {"enable_organization", true},
              {"enable_web_portal", false},
              {"max_devices_per_user", 3},
              {"online_window_seconds", 300},
              {"members_scope", "org"},
              {"availability_scope", "org"},
              {"enforce_safe_naming", true},
              {"require_descriptions", false},
              {"staging_max_age_days", 30},
              {"disable_invite_codes", false},
              {"hide_owner", false}};
}

// Settings that take effect only when the server starts again.
constexpr const char* kDeferred[] = {"port", "web_port", "bind_address", "disable_tls"};

// None covers a body that is no object, a missing key and a value that is not text. A caller that
// gets a text therefore also knows that the body is an object.
std::optional<std::string> text_of(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string random_code() {
  static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[6];
  // RAND_bytes returns 1 on success; anything else throws, so no code is made from unfilled bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness");
  std::string code;
  // The subtraction leaves out the string's closing zero, giving 32 characters. As 256 is a
  // multiple of 32, each is equally likely; byte 35 gives index 3, which is D.
  for (unsigned char b : bytes) code += alphabet[b % (sizeof alphabet - 1)];
  return code;
}

// Accepts codes typed by an administrator, so I, O, 0 and 1 are allowed here, unlike in
// random_code. Empty text passes too, because admin_set_permanent_code uses it to remove a code.
bool valid_code(std::string_view code) {
  if (code.size() > 6) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The machine's own time, without the offset. set_clock and now_text both start from it, so the
// set clock keeps running.
std::int64_t real_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2026-06-18T12:00:00Z" (or without seconds' zone letter) as seconds since 1970, UTC.
std::optional<std::int64_t> parse_utc(const std::string& text) {
  // Zeroed first, because strptime writes only the fields named in its format.
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the
  // clock.
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

// ---- clock ----------------------------------------------------------------------------------

void ServerState::set_clock(std::int64_t unix_seconds) { manage_.clock_offset = unix_seconds - real_seconds(); }

// Setting the clock to 12:00:00 while the machine reads 09:00:00 on the same day stores an offset
// of 10800; ten seconds later this gives 12:00:10. It takes no lock, so admin_check_backup can
// call it while holding mu_.
std::string ServerState::now_text() const {
  const std::time_t t = static_cast<std::time_t>(real_seconds() + manage_.clock_offset.load());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// ---- configuration --------------------------------------------------------------------------

namespace {

// The settings as they stand: defaults, then saved values and the organisation record, then the
// fixed ones.
Json current_config(const ManageState& m, const OrgInfo& org, const AccountState& accounts, std::size_t max_devices) {
  Json config = default_config();
  // Each layer overwrites the one before, so the order of these steps decides which value wins.
  if (m.config.is_object()) config.update(m.config);
  // These settings live outside the saved configuration. Copying them after it makes the live
  // value win over an entry of the same name in m.config.
  config["name"] = org.name;
  config["timezone"] = org.timezone;
  config["members_scope"] = org.members_scope;
  config["availability_scope"] = org.availability_scope;
  config["enable_organization"] = org.organization_enabled;
  config["max_devices_per_user"] = max_devices;
  config["hide_owner"] = accounts.hide_owner;
  // Fixed settings come last and beat every other source. The test for a known key keeps other
  // names in the fixed part out of the result.
  if (m.read_only.is_object()) {
    for (const auto& [key, value] : m.read_only.items()) {
      if (config.contains(key)) config[key] = value;
    }
  }
  return config;
}

// Why `value` cannot be stored under `key`, or none.
std::optional<std::string> config_refusal(const std::string& key, const Json& value, const Json& default_value) {
  // The kind is checked before the value, so the later conversions to a number meet only whole
  // numbers.
  if (default_value.is_boolean() && !value.is_boolean()) return key + " must be true or false";
  if (default_value.is_string() && !value.is_string()) return key + " must be a text";
  // Refuses -5, 2.5 and "5" alike; the sign is read only once the value is known to be whole.
  if (default_value.is_number() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return key + " must be a whole number from 0";
  }
  if ((key == "members_scope" || key == "availability_scope") && value != "project" && value != "org") {
    return key + " must be project or org";
  }
  // Zero passes the general number check above but is no usable port to configure, so ports have a
  // narrower range.
  if ((key == "port" || key == "web_port") && (value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 65535)) {
    return key + " must be between 1 and 65535";
  }
  return std::nullopt;
}

}  // namespace

// Reads through current_config, so a value fixed in the configuration file beats a saved one. It
// takes no lock, while the other readers of these settings hold mu_; call it with the mutex held.
bool ServerState::invite_codes_disabled() const {
  return current_config(manage_, org_.org, account_, max_devices_).value("disable_invite_codes", false) == true;
}

ApiReply ServerState::admin_config() const {
  std::lock_guard lock(mu_);
  // Stays empty if no user has the role.
  std::string owner;
  for (const auto& [key, u] : users_) {
    if (u.role == "owner") owner = "@" + u.handle;
  }
  Json reply{{"ok", true}, {"config", current_config(manage_, org_.org, account_, max_devices_)}, {"owner", owner}};
  if (manage_.read_only.is_object()) reply["readOnly"] = manage_.read_only;
  return ApiReply::ok(std::move(reply));
}

// Saved settings go where the server reads them: the organisation record, the device limit, the
// owner's visibility; the rest is kept here.
void ServerState::store_config(const Json& changes) {
  // Takes no lock and checks no values: callers hold mu_ and pass the right kinds, since a wrong
  // one makes get throw after earlier keys have been stored.
  if (!manage_.config.is_object()) manage_.config = Json::object();
  for (const auto& [key, value] : changes.items()) {
    // Each branch here has its counterpart in current_config. A setting moved into a record needs
    // both, or a saved value would not be the one read back.
    if (key == "name") org_.org.name = value.get<std::string>();
    else if (key == "timezone") org_.org.timezone = value.get<std::string>();
    else if (key == "members_scope") org_.org.members_scope = value.get<std::string>();
    else if (key == "availability_scope") org_.org.availability_scope = value.get<std::string>();
    else if (key == "enable_organization") org_.org.organization_enabled = value.get<bool>();
    else if (key == "max_devices_per_user") max_devices_ = value.get<std::size_t>();
    else if (key == "hide_owner") account_.hide_owner = value.get<bool>();
    else manage_.config[key] = value;
  }
}

// {config}: every known key is checked; keys fixed in the configuration file and unknown keys
// are ignored. Answers the changed keys that wait for the next start.
ApiReply ServerState::admin_save_config(const Json& body) {
  if (!body.is_object() || !body.contains("config") || !body["config"].is_object()) {
    return ApiReply::error(400, "config must be an object");
  }
  const Json defaults = default_config();
  std::lock_guard lock(mu_);
  // Taken before anything is stored, because the deferred list below compares the new values with
  // these.
  const Json before = current_config(manage_, org_.org, account_, max_devices_);
  // Accepted values are gathered first and stored together, so one refused key leaves all settings
  // as they were.
  Json changes = Json::object();
  for (const auto& [key, value] : body["config"].items()) {
    // Unknown keys must be skipped before defaults[key] is read, because the const operator[]
    // needs an existing key.
    if (!defaults.contains(key)) continue;
    if (manage_.read_only.is_object() && manage_.read_only.contains(key)) continue;
    if (auto refusal = config_refusal(key, value, defaults[key])) return ApiReply::error(400, *refusal);
    changes[key] = value;
  }
  Json deferred = Json::array();
  for (const char* key : kDeferred) {
    // Sending port 9443 when it is already 9443 is not reported, so a client may send back all
    // settings and learn only of real changes. Every name in kDeferred must also be in
    // default_config, or before[key] would read a missing key.
    if (changes.contains(key) && changes[key] != before[key]) deferred.push_back(key);
  }
  store_config(changes);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"deferred", std::move(deferred)}});
}

ApiReply ServerState::admin_shutdown() {
  std::lock_guard lock(mu_);
  // The count is raised without a call to persist; shutdown_requests reads it back.
  ++manage_.shutdowns;  // recorded only: the test server keeps serving
  return ApiReply::ok(Json{{"ok", true}});
}

std::size_t ServerState::shutdown_requests() const {
  std::lock_guard lock(mu_);
  return manage_.shutdowns;
}

// ---- invite codes ---------------------------------------------------------------------------

// The project's codes from the organisation's code table: one permanent (absent: an empty,
// inactive one) and one temporary, made when first needed.
void ServerState::invite_json(const std::string& project_id, Json& project) {
  // Takes no lock but may add a code to the table, so the caller holds mu_ and persists
  // afterwards, as admin_set_permanent_code does.
  std::string permanent, temporary;
  bool active = false;
  for (const auto& [code, entry] : org_.invite_codes) {
    if (entry.project_id != project_id) continue;
    if (entry.temporary) {
      temporary = code;
    } else {
      permanent = code;
      active = entry.active;
    }
  }
  if (temporary.empty()) {
    // Codes are the keys of one table for all projects. Drawing again until the code is unused
    // keeps the assignment below from taking over another project's entry.
    do temporary = random_code();
    while (org_.invite_codes.contains(temporary));
    org_.invite_codes[temporary] = InviteCode{project_id, true, true};
  }
  project["permanent"] = Json{{"code", permanent}, {"active", active}};
  project["temporary"] = Json{{"code", temporary}};
}

ApiReply ServerState::admin_set_permanent_code(std::string_view project_id, const Json& body) {
  const auto code = text_of(body, "code");
  // Once `code` holds a text, body is known to be an object, so reading its other keys is allowed.
  if (!code || !body.contains("active") || !body["active"].is_boolean()) {
    return ApiReply::error(400, "code and active are required");
  }
  const bool active = body["active"].get<bool>();
  if (!valid_code(*code)) return ApiReply::error(400, "an invite code has at most 6 letters A-Z and digits");
  // An empty code asks for the permanent code to be removed, which only makes sense together with
  // active = false.
  if (active && code->empty()) return ApiReply::error(400, "an empty invite code cannot be active");
  std::lock_guard lock(mu_);
  const auto p = projects_.find(std::string(project_id));
  if (p == projects_.end()) return ApiReply::error(404, "no such project");
  if (const auto taken = org_.invite_codes.find(*code); taken != org_.invite_codes.end()) {
    // The project's own permanent code may be sent again, for example to switch it on or off.
    // Another project's code is refused, and so is this project's temporary one, which would
    // otherwise be overwritten.
    if (taken->second.project_id != p->first || taken->second.temporary) {
      return ApiReply::error(409, "this code is in use");
    }
  }
  // Removing the old code before adding the new one keeps a project at one permanent code. This
  // comes after the conflict check, so a refused request leaves the old code working.
  std::erase_if(org_.invite_codes, [&](const auto& e) { return e.second.project_id == p->first && !e.second.temporary; });
  if (!code->empty()) org_.invite_codes[*code] = InviteCode{p->first, active, false};
  Json project{{"id", p->second.id}, {"name", p->second.name}};
  // Runs before persist because it may create the missing temporary code, which is then saved
  // along with the change.
  invite_json(p->first, project);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"project", std::move(project)}});
}

ApiReply ServerState::admin_regenerate_temporary_code(std::string_view project_id) {
  std::lock_guard lock(mu_);
  const auto p = projects_.find(std::string(project_id));
  if (p == projects_.end()) return ApiReply::error(404, "no such project");
  // The former temporary code leaves the table here, so it no longer leads to the project; the
  // permanent one stays.
  std::erase_if(org_.invite_codes, [&](const auto& e) { return e.second.project_id == p->first && e.second.temporary; });
  std::string code;
  do code = random_code();
  while (org_.invite_codes.contains(code));
  org_.invite_codes[code] = InviteCode{p->first, true, true};
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"code", std::move(code)}});
}

// ---- backups --------------------------------------------------------------------------------

// Re-hashes the copied contents against the hashes recorded when the backup was taken.
ApiReply ServerState::admin_check_backup(const Json& body) {
  const auto name = text_of(body, "name");
  if (!name) return ApiReply::error(400, "name is required");
  std::lock_guard lock(mu_);
  const auto it = backups_.find(*name);
  if (it == backups_.end()) return ApiReply::error(404, "no such backup");
  Backup& b = it->second;
  // A backup marked with a problem is not hashed, and its last integrity result stays as it was.
  if (!b.problem.empty()) return ApiReply::error(409, "this backup cannot be read: " + b.problem);
  Json damaged = Json::array();
  for (const auto& [path, version] : b.files) {
    const auto copy = b.contents.find(path);
    // A file whose copy is missing counts as damaged, just like one with a different hash.
    // Contents without an entry in b.files are not looked at.
    if (copy == b.contents.end() || sha256_hex(copy->second) != version.hash) damaged.push_back(path);
  }
  // Braced lists are evaluated from left to right, so damaged.empty() is read before the list is
  // moved away. Putting "damaged" first would break "ok".
  b.integrity = Json{{"ok", damaged.empty()}, {"checkedAt", now_text()}, {"damaged", std::move(damaged)}};
  Json reply{{"ok", true}, {"integrity", b.integrity}};
  persist();
  return ApiReply::ok(std::move(reply));
}

ApiReply ServerState::admin_delete_backup(std::string_view name) {
  std::lock_guard lock(mu_);
  // erase returns how many entries it removed, so the lookup and the removal are one step and an
  // unknown name saves nothing.
  if (backups_.erase(std::string(name)) == 0) return ApiReply::error(404, "no such backup");
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// ---- users ----------------------------------------------------------------------------------

std::optional<ApiReply> ServerState::refuse_user_change(const std::string& actor, std::string_view handle) const {
  // None means the change may go ahead. An unknown handle also gives none, leaving that answer to
  // the operation itself. `actor` is already a user key, while the handle is converted first. The
  // lock ends with this call, so the change that follows runs under a lock of its own.
  std::lock_guard lock(mu_);
  const std::string key = user_key_of(handle);
  if (key == actor) return ApiReply::error(403, "you cannot change or remove your own account");
  const auto it = users_.find(key);
  if (it != users_.end() && it->second.role == "owner") return ApiReply::error(403, "the owner's account is fixed");
  return std::nullopt;
}

// ---- devices --------------------------------------------------------------------------------

ApiReply ServerState::devices_overview(const std::string& user_key, std::string_view device_id) const {
  std::lock_guard lock(mu_);
  const auto me = users_.find(user_key);
  // A caller without a user record counts as no administrator and can see at most devices under
  // their own key.
  const bool admin = me != users_.end() && administers(me->second);
  Json list = Json::array();
  for (const auto& [owner_key, devices] : devices_) {
    if (!admin && owner_key != user_key) continue;
    const auto owner = users_.find(owner_key);
    // Devices of removed users, or of keys without a user record, are left out even for
    // administrators.
    if (owner == users_.end() || owner->second.removed) continue;
    for (const auto& [id, d] : devices) {
      Json files = Json::array();
      // Locks are stored by project and not by device, so every project is searched again for each
      // device listed.
      for (const auto& [pid, p] : projects_) {
        for (const auto& [path, l] : p.locks) {
          // A lock names its user by handle, hence the conversion. User and device must both
          // match, so a file locked by the same user on another device is not listed here.
          if (user_key_of(l.user) == owner_key && l.device_id == id) {
            files.push_back(Json{{"path", path}, {"projectId", pid}, {"projectName", p.name}});
          }
        }
      }
      Json j{{"deviceId", id},
             {"name", d.name},
             {"owner", owner->second.handle},
             {"isCurrent", owner_key == user_key && id == device_id},
             {"files", std::move(files)}};
      add_device_fields(owner_key, d, j);
      list.push_back(std::move(j));
    }
  }
  return ApiReply::ok(Json{{"ok", true}, {"devices", std::move(list)}, {"admin", admin}, {"maxDevices", max_devices_}});
}

// {deviceId, projectId, path}: releases the file if that device holds it. The caller's own
// device is found first; another user's device needs an administrator.
ApiReply ServerState::device_checkin(const std::string& user_key, const Json& body) {
  const auto device_id = text_of(body, "deviceId");
  const auto project_id = text_of(body, "projectId");
  const auto path = text_of(body, "path");
  if (!device_id || !project_id || !path) return ApiReply::error(400, "deviceId, projectId and path are required");
  std::lock_guard lock(mu_);
  std::string owner;
  // A caller who has a device with this id acts on it without needing administrator rights, even
  // if another user has one with the same id.
  if (const auto mine = devices_.find(user_key); mine != devices_.end() && mine->second.contains(*device_id)) {
    owner = user_key;
  } else {
    for (const auto& [key, devices] : devices_) {
      if (devices.contains(*device_id)) owner = key;
    }
    // The unknown device is answered before the rights are checked: a user who is no administrator
    // gets 404 for an id nobody has and 403 for another user's device.
    if (owner.empty()) return ApiReply::error(404, "no such device");
    const auto me = users_.find(user_key);
    if (me == users_.end() || !administers(me->second)) {
      return ApiReply::error(403, "only an administrator may check in another user's files");
    }
  }
  const auto p = projects_.find(*project_id);
  if (p == projects_.end()) return ApiReply::error(404, "no such project");
  const auto l = p->second.locks.find(*path);
  // The end test comes first because the other two conditions read through the iterator.
  const bool held = l != p->second.locks.end() && user_key_of(l->second.user) == owner && l->second.device_id == *device_id;
  // A file that this device does not hold is no error: nothing is erased and the answer is 200
  // with released = false, so repeating a check-in does no harm.
  if (held) p->second.locks.erase(l);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"released", held}});
}

// ---- seed -----------------------------------------------------------------------------------

//   "now": "2026-06-18T12:00:00Z"        the server's clock starts there
//   "config": {...}, "readOnly": {...}    saved and fixed settings
//   "removed": ["gone"]                   users removed before the start
//   "files": [{"project", "path", "content"}]   committed, one revision each
//   "backups": [{"project", "name", "members": ["@dev9"], "damage": ["a.txt"], "problem": "..."}]
void ServerState::apply_manage_seed(const Json& seed) {
  // The clock is set first, so later steps that ask now_text get the seeded time. The mutex is
  // taken only around direct access to the state below, not across the calls to other members.
  if (seed.contains("now")) {
    const auto at = parse_utc(seed.at("now").get<std::string>());
    if (!at) throw std::runtime_error("now must read like 2026-06-18T12:00:00Z");
    set_clock(*at);
  }
  for (const auto& handle : seed.value("removed", Json::array())) {
    std::lock_guard lock(mu_);
    // An unknown handle is skipped silently, whereas an unknown project in the steps below stops
    // the seeding with an exception.
    if (auto it = users_.find(user_key_of(handle.get<std::string>())); it != users_.end()) it->second.removed = true;
  }
  for (const auto& f : seed.value("files", Json::array())) {
    const auto id = project_id_by_name(f.at("project").get<std::string>());
    if (!id) throw std::runtime_error("files: no project " + f.at("project").get<std::string>());
    // Files are committed before the backups further down are taken, so those backups can contain
    // them.
    commit_file(*id, f.at("path").get<std::string>(), f.at("content").get<std::string>());
  }
  if (seed.contains("config") || seed.contains("readOnly")) {
    std::lock_guard lock(mu_);
    // Goes straight to store_config, without the checks of admin_save_config, so the seed itself
    // must give each setting the right kind.
    if (seed.contains("config")) store_config(seed.at("config"));
    if (seed.contains("readOnly")) manage_.read_only = seed.at("readOnly");
  }
  for (const auto& b : seed.value("backups", Json::array())) {
    const auto id = project_id_by_name(b.at("project").get<std::string>());
    if (!id) throw std::runtime_error("backups: no project " + b.at("project").get<std::string>());
    Json request{{"projectId", *id}};
    if (b.contains("name")) request["name"] = b.at("name");
    const ApiReply taken = admin_take_backup({}, request);
    if (taken.status != 200) throw std::runtime_error("backups: " + taken.body.value("error", std::string()));
    std::lock_guard lock(mu_);
    // Looked up by the name in the reply, which works whether or not the seed gave one.
    Backup& backup = backups_.at(taken.body["backup"]["name"].get<std::string>());
    for (const auto& m : b.value("members", Json::array())) backup.members.insert(user_key_of(m.get<std::string>()));
    // The added text changes the hash while the recorded one stays, so admin_check_backup will
    // report this path as damaged, provided the path is among the backup's files.
    for (const auto& path : b.value("damage", Json::array())) backup.contents[path.get<std::string>()] += "\n(damaged)";
    // Set last, after the backup was taken normally; from then on admin_check_backup answers 409
    // with this text.
    if (b.contains("problem")) backup.problem = b.at("problem").get<std::string>();
  }
}

}  // namespace tessary::testserver
