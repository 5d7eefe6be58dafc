/*
 * Holds the whole server state in memory and answers API calls from it: accounts, devices,
 * sessions, projects, file histories, locks and backups. A typical change takes mu_, checks its
 * input, updates the maps and calls persist, which drops the kept depot trees and, when a folder
 * is set, writes everything to state.json; load reads that back at construction. Helpers such as
 * new_session, persist and name_rule_locked expect the lock to be held already. File contents sit
 * in blobs_ under their SHA-256, so histories and submits carry only hashes, and a version with an
 * empty hash means the file is deleted.
 */
#include "state.hpp"
#include "testserver.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tessary::testserver {
namespace {

// 30 days, which is 2,592,000 seconds; the LL suffix keeps the product in 64 bits.
constexpr std::int64_t kRememberSeconds = 30LL * 24 * 3600;

// The high half of each byte comes first, so 0x4F becomes "4f"; load reads the digits back in the
// same order.
std::string to_hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The text is twice as long as the number of bytes: random_hex(32) gives 64 characters. It throws
// rather than return predictable text when the generator fails.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("no randomness");
  return to_hex(buf.data(), buf.size());
}

// PBKDF2 with SHA-256 and 1000 rounds, giving 64 hex characters. The salt is used as the text it
// is stored as, not decoded from hex. Changing the rounds, the digest or the length would make
// every stored password hash stop matching.
std::string password_hash(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 1000,
                    EVP_sha256(), sizeof out, out);
  return to_hex(out, sizeof out);
}

// Looks at every byte even after a difference, so the time taken does not show how much of the
// hash matched. The early return tells only that the lengths differ.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  // Both ends are inclusive, hence the + 1: for " ab " b is 1 and e is 2, giving two characters.
  return std::string(s.substr(b, e - b + 1));
}

// A member of the request body as text, or none when absent or of another type.
std::optional<std::string> text_of(const Json& body, const char* key) {
  // submit passes the items of a client's list here unchecked, so an item that is a number or a
  // text yields none instead of an exception.
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A repository path the server stores: '/'-separated, no empty, "." or ".." segment.
bool valid_repo_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t start = 0;
  // The bound is <= so that an empty last segment is seen too. For "a/b" start goes 0, 2, 4 and
  // stops; min turns "no more slash" into the end of the path.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  // The segment checks let a NUL byte through, so it is looked for separately.
  return path.find('\0') == std::string_view::npos;
}

// A name that some file systems cannot hold: control characters, characters Windows refuses, a
// trailing dot or space, a leading space, or a reserved device name.
// The portable-name rule a path breaks, or none.
std::optional<std::string> unsafe_repo_name(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto seg = path.substr(start, end - start);
    start = end + 1;
    // Empty segments are left to valid_repo_path; skipping them also keeps back() and front() off
    // an empty view.
    if (seg.empty()) continue;
    // The unsigned type matters: as signed values, UTF-8 bytes above 0x7F would be negative and
    // would count as control characters.
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7F || std::string_view("<>:\"|?*\\").find(static_cast<char>(c)) != std::string_view::npos) {
        return "control characters and < > : \" | ? * \\ are not allowed";
      }
    }
    if (seg.back() == '.' || seg.back() == ' ') return "names may not end with a dot or a space";
    if (seg.front() == ' ') return "names may not begin with a space";
    // Only the part before the first dot counts, in any case: "nul.tar.gz" has the stem "NUL" and
    // is refused. "COM1.txt" is refused as well, while "COM10" passes because its stem has five
    // characters.
    std::string stem(seg.substr(0, seg.find('.')));
    for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool numbered =
        stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered) return "reserved device name";
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The slash check keeps similar names apart: "art/a.png" is under "art", but "artwork/a.png" and
// "art" itself are not.
bool under_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

// These macros use the member names as JSON keys and save only the members listed. Reading throws
// when a listed key is missing, so a member added here makes an existing state.json without it
// fail to load.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(User, handle, display_name, role, disabled, removed, password_salt, password_hash)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Device, device_id, name, owner)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Session, user, device_id, limited)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RememberEntry, user, device_id, expires_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LockEntry, user, device_id, device_name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FileVersion, revision, hash, size, change)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Project, id, name, members, files, locks, head_revision, last_commit_at,
                                   ignore_text)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Backup, name, backup_name, project_name, members, files, lock_count, revision_count,
                                   created_at, problem, created_by, integrity)

const FileVersion* Project::head(std::string_view path) const {
  // Null covers three cases: an unknown path, an empty history and a file whose last version is a
  // delete. The pointer leads into the history's vector and is good only until a version is added
  // to that file.
  const auto it = files.find(std::string(path));
  if (it == files.end() || it->second.empty() || it->second.back().hash.empty()) return nullptr;
  return &it->second.back();
}

// Without a folder the state lives in memory only. Loading takes no lock, as nobody else can hold
// the object yet.
ServerState::ServerState(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {
  if (folder_) load();
}

// ---- configuration --------------------------------------------------------------------------

void ServerState::set_version(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

std::string ServerState::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

void ServerState::set_max_devices(std::size_t n) {
  std::lock_guard lock(mu_);
  max_devices_ = n;
}

// Drops every '@' and lowers ASCII letters, so "@Ann" and "ann" are the same user. Users, devices
// and project members are all looked up by this key, so a handle has to pass through here before
// it is compared.
std::string ServerState::user_key_of(std::string_view handle) const {
  std::string key;
  for (char c : handle) {
    if (c == '@') continue;
    key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return key;
}

std::string ServerState::add_user(std::string_view handle, std::string_view password, std::string_view role,
                                  std::string_view display_name) {
  std::lock_guard lock(mu_);
  User u;
  // The stored handle keeps its capitals for display; only the map key is lowered.
  u.handle = std::string(handle.starts_with('@') ? handle.substr(1) : handle);
  u.display_name = display_name.empty() ? u.handle : std::string(display_name);
  u.role = std::string(role);
  u.password_salt = random_hex(16);
  u.password_hash = password_hash(password, u.password_salt);
  const std::string key = user_key_of(handle);
  // A user already stored under this key is replaced as a whole, including role and password.
  users_[key] = std::move(u);
  persist();
  return key;
}

// Sessions are left in place: session_of refuses them while the user is disabled and accepts them
// again afterwards. An unknown handle changes nothing.
void ServerState::set_disabled(std::string_view handle, bool disabled) {
  std::lock_guard lock(mu_);
  if (auto it = users_.find(user_key_of(handle)); it != users_.end()) it->second.disabled = disabled;
  persist();
}

// Draws a new salt each time, so setting the same password twice gives different hashes. It
// neither locks nor persists; both are up to the caller.
void ServerState::set_password(User& user, std::string_view password) {
  user.password_salt = random_hex(16);
  user.password_hash = password_hash(password, user.password_salt);
}

bool ServerState::check_password(const User& user, std::string_view password) {
  return equal_constant_time(password_hash(password, user.password_salt), user.password_hash);
}


std::string ServerState::new_project_id() { return "p" + random_hex(6); }

// Members are turned into user keys and need not exist yet. A name already in use is accepted
// here; admin_create_project is the one that refuses it.
std::string ServerState::add_project(std::string_view name, const std::vector<std::string>& members) {
  std::lock_guard lock(mu_);
  Project p;
  p.id = new_project_id();
  p.name = std::string(name);
  for (const auto& m : members) p.members.insert(user_key_of(m));
  const std::string id = p.id;
  projects_[id] = std::move(p);
  persist();
  return id;
}

void ServerState::set_ignore(std::string_view project_id, std::string_view text) {
  std::lock_guard lock(mu_);
  if (auto it = projects_.find(std::string(project_id)); it != projects_.end()) it->second.ignore_text = text;
  persist();
}

// Puts the lock in place whoever held the path before, and ignores an unknown project.
void ServerState::set_lock(std::string_view project_id, std::string_view path, std::string_view handle,
                           std::string_view device_id, std::string_view device_name) {
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(project_id));
  if (it == projects_.end()) return;
  const auto u = users_.find(user_key_of(handle));
  // Stores the handle as the user registered it, since replies and conflict texts show it; submit
  // turns it back into a key to compare.
  const std::string spelled = u != users_.end() ? u->second.handle : std::string(handle);
  it->second.locks[std::string(path)] = LockEntry{spelled, std::string(device_id), std::string(device_name)};
  // A lock leaves the kept depot trees in place, where persist would drop them.
  persist_keeping_trees();
}

// Equal bytes share one entry, so storing them again changes nothing. This call does not write to
// disk; the blob is saved with the next change that persists.
std::string ServerState::put_blob(std::string_view bytes) {
  std::lock_guard lock(mu_);
  std::string hash = sha256_hex(bytes);
  blobs_[hash] = std::string(bytes);
  return hash;
}

std::optional<std::string> ServerState::blob(std::string_view hash) const {
  std::lock_guard lock(mu_);
  const auto it = blobs_.find(std::string(hash));
  if (it == blobs_.end()) return std::nullopt;
  return it->second;
}

// Takes the current version of each file and leaves out histories and deleted files. The bytes are
// copied into the backup beside the versions, and a backup of the same name is replaced.
void ServerState::add_backup(std::string_view name, std::string_view project_id) {
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(project_id));
  if (it == projects_.end()) return;
  Backup b;
  b.name = std::string(name);
  b.project_name = it->second.name;
  b.members = it->second.members;
  b.backup_name = it->second.name;
  for (const auto& [path, history] : it->second.files) {
    if (const FileVersion* v = it->second.head(path)) {
      b.files[path] = *v;
      if (const auto bytes = blobs_.find(v->hash); bytes != blobs_.end()) b.contents[path] = bytes->second;
    }
  }
  b.lock_count = it->second.locks.size();
  b.revision_count = it->second.head_revision;
  b.created_at = now_text();
  backups_[b.name] = std::move(b);
  persist();
}

// ---- inspection -----------------------------------------------------------------------------

std::optional<User> ServerState::user(std::string_view handle) const {
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key_of(handle));
  if (it == users_.end()) return std::nullopt;
  // Handed out as a copy, so later changes to the user do not show in it.
  return it->second;
}

std::vector<Device> ServerState::devices_of(std::string_view handle) const {
  std::lock_guard lock(mu_);
  std::vector<Device> out;
  if (auto it = devices_.find(user_key_of(handle)); it != devices_.end()) {
    for (const auto& [id, d] : it->second) out.push_back(d);
  }
  return out;
}

std::optional<Project> ServerState::project(std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(id));
  if (it == projects_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ServerState::project_id_by_name(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, p] : projects_) {
    if (p.name == name) return id;
  }
  return std::nullopt;
}

std::size_t ServerState::session_count() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::size_t ServerState::remember_count() const {
  std::lock_guard lock(mu_);
  return remember_.size();
}

// ---- sign-in --------------------------------------------------------------------------------

std::optional<Session> ServerState::session_of(std::string_view bearer) const {
  std::lock_guard lock(mu_);
  // Sessions are stored under the token's hash, so the bearer has to be hashed before the lookup
  // and state.json does not hold the token itself.
  const auto it = sessions_.find(sha256_hex(bearer));
  if (it == sessions_.end()) return std::nullopt;
  // The user is checked on every call, so disabling or removing an account takes effect on
  // sessions that are already open.
  const auto u = users_.find(it->second.user);
  if (u == users_.end() || u->second.disabled || u->second.removed) return std::nullopt;
  return it->second;
}

bool ServerState::is_admin(std::string_view user_key) const {
  std::lock_guard lock(mu_);
  const auto it = users_.find(std::string(user_key));
  return it != users_.end() && administers(it->second);
}

Json ServerState::user_json(const User& u) const {
  Json j{{"username", u.handle}, {"displayName", u.display_name}, {"role", u.role}};
  add_profile_fields(u, j);
  return j;
}

Json ServerState::devices_json(const std::string& user_key) const {
  Json list = Json::array();
  if (auto it = devices_.find(user_key); it != devices_.end()) {
    for (const auto& [id, d] : it->second) {
      Json j{{"deviceId", d.device_id}, {"name", d.name}};
      add_device_fields(user_key, d, j);
      list.push_back(std::move(j));
    }
  }
  return list;
}

Json ServerState::server_info() const {
  std::lock_guard lock(mu_);
  return Json{{"name", "Tessary test server"}, {"version", version_}};
}

// This is the one moment the plain token exists on the server: the caller has to return it,
// because only its hash is kept. The caller also holds the lock and persists.
std::string ServerState::new_session(const std::string& user_key, const std::string& device_id, bool limited) {
  std::string token = random_hex(32);
  sessions_[sha256_hex(token)] = Session{user_key, device_id, limited};
  return token;
}

// Checks the password first and the device second. A known device, or a new one while there is
// room, is registered and gets a full session; a new one beyond the limit gets a limited session
// and the device list instead.
ApiReply ServerState::login(const Json& body) {
  const auto username = text_of(body, "username");
  const auto password = text_of(body, "password");
  const auto device_id = text_of(body, "deviceId");
  if (!username || !password || !device_id || device_id->empty()) {
    return ApiReply::error(400, "username, password and deviceId are required");
  }
  const std::string device_name = text_of(body, "deviceName").value_or("");
  // value() throws when the body is not an object; the check above has already turned such a body
  // away.
  const bool remember = body.value("remember", false) == true;

  std::lock_guard lock(mu_);
  const std::string key = user_key_of(*username);
  const auto it = users_.find(key);
  // An unknown user, a removed one and a wrong password get the same answer. That an account is
  // disabled is told only to a caller who gave the right password.
  if (it == users_.end() || it->second.removed ||
      !equal_constant_time(password_hash(*password, it->second.password_salt), it->second.password_hash)) {
    return ApiReply::error(401, "invalid username or password");
  }
  if (it->second.disabled) return ApiReply::error(401, "this account is disabled");

  auto& devices = devices_[key];
  Json reply{{"user", user_json(it->second)},
             {"org", org_json()},
             {"server", Json{{"version", version_}}}};
  const bool known = devices.contains(*device_id);
  // The limit counts new devices only. With a limit of 3 and three registered, a fourth device is
  // stopped here, while any of the three can still sign in.
  if (!known && devices.size() >= max_devices_) {
    // The device is not registered on this path, and no remember token is given.
    reply["token"] = new_session(key, *device_id, true);
    reply["deviceLimitReached"] = true;
    reply["devices"] = devices_json(key);
    reply["maxDevices"] = max_devices_;
    persist();
    return ApiReply::ok(std::move(reply));
  }
  // Also overwrites a known device, so it takes the name sent with this sign-in.
  devices[*device_id] = Device{*device_id, device_name, key};
  note_seen(key);
  reply["token"] = new_session(key, *device_id, false);
  reply["deviceLimitReached"] = false;
  if (remember) {
    const std::string remember_token = random_hex(32);
    const std::int64_t expires = now_seconds() + kRememberSeconds;
    // Ties the token to one user and one device; resume refuses it for any other pair. As with
    // sessions, only the hash is stored.
    remember_[sha256_hex(remember_token)] = RememberEntry{key, *device_id, expires};
    reply["rememberToken"] = remember_token;
    reply["rememberExpiresAt"] = expires;
  }
  persist();
  return ApiReply::ok(std::move(reply));
}

// Signs in with a remember token instead of a password. The token must belong to this user and
// device, be unexpired, and the device must still be registered; the result is always a full
// session.
ApiReply ServerState::resume(const Json& body) {
  const auto username = text_of(body, "username");
  const auto token = text_of(body, "rememberToken");
  const auto device_id = text_of(body, "deviceId");
  if (!username || !token || !device_id) return ApiReply::error(400, "username, rememberToken and deviceId are required");

  std::lock_guard lock(mu_);
  const std::string key = user_key_of(*username);
  const auto entry = remember_.find(sha256_hex(*token));
  const auto u = users_.find(key);
  // These cases share one answer, so the reply does not tell which part was wrong. The entry is
  // kept.
  if (entry == remember_.end() || entry->second.user != key || entry->second.device_id != *device_id ||
      u == users_.end() || u->second.disabled || u->second.removed) {
    return ApiReply::error(401, "remembered sign-in is not valid");
  }
  // The last second is already too late: an entry expiring at 100 is refused when the time is 100.
  if (entry->second.expires_at <= now_seconds()) {
    remember_.erase(entry);
    persist();
    return ApiReply::error(401, "remembered sign-in has expired");
  }
  // The device must still be registered: removing a device ends its remembered sign-in.
  if (!devices_[key].contains(*device_id)) {
    remember_.erase(entry);
    persist();
    return ApiReply::error(401, "this device was removed");
  }
  // Without rotation the same token goes back with its old expiry, so resuming does not extend it.
  // Both values are copied now because the erase below ends the life of entry.
  std::string remember_token = *token;
  std::int64_t expires = entry->second.expires_at;
  if (org_.rotate_remember) {
    // The old token is spent: only the new one resumes from now on.
    remember_.erase(entry);
    remember_token = random_hex(32);
    expires = now_seconds() + kRememberSeconds;
    remember_[sha256_hex(remember_token)] = RememberEntry{key, *device_id, expires};
  }
  note_seen(key);
  Json reply{{"token", new_session(key, *device_id, false)},
             {"user", user_json(u->second)},
             {"org", org_json()},
             {"rememberToken", remember_token},
             {"rememberExpiresAt", expires},
             {"server", Json{{"version", version_}}}};
  persist();
  return ApiReply::ok(std::move(reply));
}

// Ends this one session only; a remember token of the same device stays usable. An unknown token
// is answered with ok as well.
ApiReply ServerState::logout(std::string_view bearer) {
  std::lock_guard lock(mu_);
  sessions_.erase(sha256_hex(bearer));
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// ---- projects -------------------------------------------------------------------------------

Json ServerState::project_json(const Project& p) const {
  // Adds up the current versions only: older versions do not count, and deleted files have no
  // head.
  std::uint64_t size = 0;
  for (const auto& [path, history] : p.files) {
    if (const FileVersion* v = p.head(path)) size += v->size;
  }
  Json j{{"id", p.id}, {"name", p.name}, {"sizeBytes", size}, {"memberCount", p.members.size()}};
  j["lastCommitAt"] = p.last_commit_at.empty() ? Json(nullptr) : Json(p.last_commit_at);
  adjust_project_json(p, j);
  return j;
}

// Administrators see every project, others just those they are a member of.
ApiReply ServerState::projects(const std::string& user_key) const {
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  const bool admin = u != users_.end() && administers(u->second);
  Json list = Json::array();
  for (const auto& [id, p] : projects_) {
    if (admin || p.members.contains(user_key)) list.push_back(project_json(p));
  }
  return ApiReply::ok(Json{{"projects", std::move(list)}});
}

ApiReply ServerState::admin_projects() {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& [id, p] : projects_) {
    Json j = project_json(p);
    Json members = Json::array();
    for (const auto& m : p.members) {
      // Member keys are shown as handles; a key without a user is left out of the list.
      if (auto u = users_.find(m); u != users_.end()) members.push_back(u->second.handle);
    }
    j["members"] = std::move(members);
    invite_json(id, j);
    list.push_back(std::move(j));
  }
  Json users = Json::array();
  for (const auto& [key, u] : users_) {
    if (!u.removed) users.push_back(Json{{"username", u.handle}, {"displayName", u.display_name}});
  }
  return ApiReply::ok(
      Json{{"projects", std::move(list)}, {"users", std::move(users)}, {"inviteCodesDisabled", invite_codes_disabled()}});
}

// The creator becomes the first member. Names are compared after trimming and with capitals
// counting, so "Alpha" and "alpha" can both exist.
ApiReply ServerState::admin_create_project(const std::string& user_key, const Json& body) {
  const std::string name = trim(text_of(body, "name").value_or(""));
  if (name.empty()) return ApiReply::error(400, "a project name is required");
  std::lock_guard lock(mu_);
  for (const auto& [id, p] : projects_) {
    if (p.name == name) return ApiReply::error(409, "a project with this name already exists");
  }
  Project p;
  p.id = new_project_id();
  p.name = name;
  p.members.insert(user_key);
  // Built while p is still whole; the next statement moves it into the map.
  Json reply{{"ok", true}, {"project", project_json(p)}};
  // std::move is only a cast, so p.id is still readable as the map key before the assignment
  // empties p.
  projects_[p.id] = std::move(p);
  persist();
  return ApiReply::ok(std::move(reply));
}

ApiReply ServerState::admin_delete_project(std::string_view id) {
  std::lock_guard lock(mu_);
  if (projects_.erase(std::string(id)) == 0) return ApiReply::error(404, "no such project");
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// None means the user may go on. It has to come before the content methods, which find the project
// with at() and would throw on an unknown id.
std::optional<ApiReply> ServerState::check_project(const std::string& user_key, std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(id));
  if (it == projects_.end()) return ApiReply::error(404, "no such project");
  const auto u = users_.find(user_key);
  const bool admin = u != users_.end() && administers(u->second);
  if (!admin && !it->second.members.contains(user_key)) return ApiReply::error(403, "not a member of this project");
  return std::nullopt;
}

// ---- project content ------------------------------------------------------------------------

ApiReply ServerState::locks(std::string_view project_id) const {
  std::lock_guard lock(mu_);
  Json table = Json::object();
  for (const auto& [path, l] : projects_.at(std::string(project_id)).locks) {
    table[path] = Json{{"username", l.user}, {"deviceId", l.device_id}, {"deviceName", l.device_name}};
  }
  return ApiReply::ok(Json{{"locks", std::move(table)}});
}

ApiReply ServerState::ignore(std::string_view project_id) const {
  std::lock_guard lock(mu_);
  return ApiReply::ok(Json{{"text", projects_.at(std::string(project_id)).ignore_text}});
}

// Repeating a release does no harm: paths without a lock and items that are not text are skipped,
// and the answer is still ok with a shorter "released" list.
ApiReply ServerState::release(std::string_view project_id, const Json& body) {
  if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array()) {
    return ApiReply::error(400, "paths must be a list");
  }
  std::lock_guard lock(mu_);
  auto& p = projects_.at(std::string(project_id));
  Json released = Json::array();
  for (const auto& path : body["paths"]) {
    if (path.is_string() && p.locks.erase(path.get<std::string>()) > 0) released.push_back(path);
  }
  persist_keeping_trees();
  return ApiReply::ok(Json{{"ok", true}, {"released", std::move(released)}});
}

// Works in two stages. First every change and folder is judged against the current state, without
// writing anything; then all accepted ones become a single revision. Refused ones come back as
// conflicts beside the accepted ones, so a submit can succeed in part, and "ok" is false only when
// nothing was accepted.
ApiReply ServerState::submit(const std::string& user_key, std::string_view device_id, std::string_view project_id,
                          const Json& body) {
  // A missing list becomes null here, which is not an array and gets the same 400.
  if (!body.is_object() || !body.value("changes", Json()).is_array()) return ApiReply::error(400, "changes must be a list");
  const Json folders = body.value("folders", Json::array());
  if (!folders.is_array()) return ApiReply::error(400, "folders must be a list");

  std::lock_guard lock(mu_);
  // A description of nothing but spaces counts as none.
  if (require_descriptions_ && trim(text_of(body, "description").value_or("")).empty()) {
    return ApiReply::error(400, "a description is required");
  }
  auto& p = projects_.at(std::string(project_id));
  // Gives the conflict text, or none when the path is free or held by this user on this device.
  // The same user on another device is refused as well, with that device's name in the text. A
  // path nobody holds is open, so submitting needs no lock.
  auto locked_by_other = [&](const std::string& path) -> std::optional<std::string> {
    const auto l = p.locks.find(path);
    if (l == p.locks.end()) return std::nullopt;
    if (user_key_of(l->second.user) != user_key) return "locked by " + l->second.user;
    if (l->second.device_id == device_id) return std::nullopt;
    return "locked by " + l->second.user + " on " + l->second.device_name;
  };

  // The version's revision stays 0 until the submit is known to go through and gets its number.
  struct Accepted {
    std::string path;
    FileVersion version;
  };
  std::vector<Accepted> accepted;
  Json conflicts = Json::array();
  auto conflict = [&](const std::string& path, std::string reason) {
    conflicts.push_back(Json{{"path", path}, {"reason", std::move(reason)}});
  };
  for (const auto& c : body["changes"]) {
    const auto path = text_of(c, "path");
    const auto change = text_of(c, "change");
    if (!path || !valid_repo_path(*path)) {
      conflict(path.value_or(""), "invalid path");
      continue;
    }
    // Stays valid through the checks because no history grows until the second stage.
    const FileVersion* head = p.head(*path);
    const auto hash = text_of(c, "hash");
    const auto base = text_of(c, "baseHash");
    if (auto who = locked_by_other(*path)) {
      conflict(*path, *who);
    } else if (change == "added" || change == "edited") {
      // Finds a live file whose path differs only in capitals, so adding "Art/a.png" is refused
      // while "art/A.png" exists. Deleted files do not clash, and the search is skipped unless the
      // path is really new.
      const auto clash = change == "added" && !head ? std::ranges::find_if(p.files, [&](const auto& kv) {
        return p.head(kv.first) && ascii_lower(kv.first) == ascii_lower(*path);
      }) : p.files.end();
      // The first reason that applies is the one reported. Content must already be in blobs_ under
      // its hash. Name rules apply to additions only, so a file that already has such a name can
      // still be edited. A base hash is optional: when sent, it must equal the head's, so a change
      // based on an older version is "out of date".
      if (!hash || !blobs_.contains(*hash)) conflict(*path, "content was not uploaded");
      else if (auto rule = change == "added" ? name_rule_locked(*path) : std::nullopt) conflict(*path, "unsafe name: " + *rule);
      else if (change == "added" && (head || clash != p.files.end())) conflict(*path, "already exists");
      else if (change == "edited" && !head) conflict(*path, "not on the server");
      else if (change == "edited" && base && *base != head->hash) conflict(*path, "out of date");
      else accepted.push_back({*path, FileVersion{0, *hash, blobs_.at(*hash).size(), *change}});
    } else if (change == "deleted") {
      // Uses the same base check as an edit. Accepting stores an empty hash, which head() reads as
      // deleted.
      if (!head) conflict(*path, "not on the server");
      else if (base && *base != head->hash) conflict(*path, "out of date");
      else accepted.push_back({*path, FileVersion{0, "", 0, "deleted"}});
    } else {
      conflict(*path, "unknown change");
    }
  }
  // A folder delete removes every file beneath it that nobody else holds.
  Json submitted_folders = Json::array();
  for (const auto& f : folders) {
    // A malformed folder is passed over without a conflict.
    if (!f.is_string() || !valid_repo_path(f.get<std::string>())) continue;
    const std::string folder = f.get<std::string>();
    bool any = false;
    // One file held by someone else stops the whole folder: each such file becomes a conflict, and
    // this entry deletes nothing beneath the folder.
    bool blocked = false;
    for (const auto& [path, history] : p.files) {
      if (!under_folder(path, folder) || !p.head(path)) continue;
      if (auto who = locked_by_other(path)) {
        conflict(path, *who);
        blocked = true;
      }
      any = true;
    }
    if (!any || blocked) continue;
    for (const auto& [path, history] : p.files) {
      // A path already accepted keeps its change, so an edited file beneath the folder stays
      // edited. This also prevents a double delete when both "a" and "a/b" are listed.
      const bool listed = std::ranges::any_of(accepted, [&](const Accepted& a) { return a.path == path; });
      if (under_folder(path, folder) && p.head(path) && !listed) accepted.push_back({path, FileVersion{0, "", 0, "deleted"}});
    }
    submitted_folders.push_back(folder);
  }
  // Leaves before the number is raised, so a fully refused submit uses up no revision.
  if (accepted.empty()) return ApiReply::ok(Json{{"ok", false}, {"conflicts", std::move(conflicts)}});

  // The whole submit shares one number: with the head at 7, every accepted file gets revision 8.
  const std::uint64_t revision = ++p.head_revision;
  Json submitted = Json::array();
  for (auto& a : accepted) {
    a.version.revision = revision;
    // Adds a copy, so accepted is still complete for the revision record below.
    p.files[a.path].push_back(a.version);
    p.locks.erase(a.path);  // a submitted file is checked in
    submitted.push_back(a.path);
  }
  p.last_commit_at = now_text();
  std::vector<RevisionChange> changes;
  for (const auto& a : accepted) changes.push_back({a.path, a.version.change});
  record_revision(p, revision, user_key, text_of(body, "description").value_or(""), std::move(changes));
  persist();
  return ApiReply::ok(Json{{"ok", true},
                        {"revision", revision},
                        {"submitted", std::move(submitted)},
                        {"submittedFolders", std::move(submitted_folders)},
                        {"conflicts", std::move(conflicts)}});
}

// Brings back older content by adding a new version on top; history is never cut. Refusals of the
// rollback itself come as "ok": false with a text, while malformed input gets a 400.
ApiReply ServerState::rollback(const std::string& user_key, std::string_view project_id, const Json& body) {
  const auto path = text_of(body, "path");
  // Negative and fractional revisions are refused here too, since they are not unsigned numbers in
  // JSON.
  if (!path || !body.contains("revision") || !body["revision"].is_number_unsigned()) {
    return ApiReply::error(400, "path and revision are required");
  }
  const std::uint64_t wanted = body["revision"].get<std::uint64_t>();
  std::lock_guard lock(mu_);
  auto& p = projects_.at(std::string(project_id));
  const auto history = p.files.find(*path);
  if (history == p.files.end()) return ApiReply::ok(Json{{"ok", false}, {"error", "no such file"}});
  // Only another user's lock stands in the way; unlike in submit, the user's own lock on a
  // different device does not.
  if (const auto l = p.locks.find(*path); l != p.locks.end() && user_key_of(l->second.user) != user_key) {
    return ApiReply::ok(Json{{"ok", false}, {"error", "locked by " + l->second.user}});
  }
  // The content the file had at `wanted`: its last version at or before that revision.
  const FileVersion* then = nullptr;
  // Versions are in rising order, so the last match is the newest that qualifies. With versions at
  // 2, 5 and 9, asking for 7 gives the one from 5.
  for (const auto& v : history->second) {
    if (v.revision <= wanted) then = &v;
  }
  // Before the file existed it had no content: rolling back to then deletes it.
  const FileVersion absent{};
  // The empty hash of absent lets the code below treat "not there yet" and "deleted at that time"
  // alike.
  if (!then) then = &absent;
  const FileVersion* head = p.head(*path);
  // Refused when nothing would change, so that no empty revision is made.
  if (head && head->hash == then->hash) return ApiReply::ok(Json{{"ok", false}, {"error", "already at that content"}});
  if (!head && then->hash.empty()) return ApiReply::ok(Json{{"ok", false}, {"error", "nothing to roll back"}});

  // The number is raised only after all refusals. The older version's hash and size are copied, so
  // its blob is used again.
  FileVersion next{++p.head_revision, then->hash, then->size, ""};
  // Named after the effect on the current state: bringing back a file that is deleted now counts
  // as "added".
  next.change = then->hash.empty() ? "deleted" : (head ? "edited" : "added");
  // Any other rollback leaves the user's lock in place, whereas a submit gives it up.
  if (next.hash.empty()) p.locks.erase(*path);  // a deleted file holds no lock
  // Adding can move the vector's storage, so head and then must not be used after this line; next
  // holds its own copies.
  p.files[*path].push_back(next);
  p.last_commit_at = now_text();
  record_revision(p, next.revision, user_key, "Rolled back " + *path + " to revision " + std::to_string(wanted) + ".",
                  {{*path, next.change}});
  // Sends the project's full lock table, as it stands after the rollback.
  Json locks = Json::object();
  for (const auto& [lp, l] : p.locks) {
    locks[lp] = Json{{"username", l.user}, {"deviceId", l.device_id}, {"deviceName", l.device_name}};
  }
  Json change{{"path", *path}, {"change", next.change}, {"size", next.size}};
  // A delete has no content, so the reply carries no hash for it.
  if (!next.hash.empty()) change["hash"] = next.hash;
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"revision", next.revision}, {"change", std::move(change)}, {"locks", std::move(locks)}});
}

// The caller holds mu_. The built-in rules come first, then the configured ones, whose text may
// stand anywhere in the path, folder names included, with capitals counting.
std::optional<std::string> ServerState::name_rule_locked(std::string_view path) const {
  if (auto rule = unsafe_repo_name(path)) return rule;
  for (const auto& [text, rule] : refused_names_) {
    if (path.find(text) != std::string_view::npos) return rule;
  }
  return std::nullopt;
}

// ---- administration -------------------------------------------------------------------------

ApiReply ServerState::admin_add_user(const Json& body) {
  const auto handle = text_of(body, "handle");
  const auto password = text_of(body, "password");
  if (!handle || !password) return ApiReply::error(400, "handle and password are required");
  // Takes off one leading '@'; another one fails the character check that follows.
  std::string bare = handle->starts_with('@') ? handle->substr(1) : *handle;
  const bool valid = !bare.empty() && std::ranges::all_of(bare, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  if (!valid) return ApiReply::error(400, "handles use letters, digits, '.', '-' and '_'");
  if (password->empty()) return ApiReply::error(400, "a password is required");

  std::unique_lock lock(mu_);
  const std::string key = user_key_of(bare);
  // A removed user is reinstated, not created anew: the stored role, display name and disabled
  // flag stay, and only the password is replaced.
  if (auto it = users_.find(key); it != users_.end()) {
    if (!it->second.removed) return ApiReply::error(409, "this user already exists");
    it->second.removed = false;
    it->second.password_salt = random_hex(16);
    it->second.password_hash = password_hash(*password, it->second.password_salt);
    Json reply{{"ok", true}, {"reinstated", true}, {"user", user_json(it->second)}};
    persist();
    return ApiReply::ok(std::move(reply));
  }
  User u;
  u.handle = bare;
  u.display_name = bare;
  u.password_salt = random_hex(16);
  u.password_hash = password_hash(*password, u.password_salt);
  // Built before u is moved into the map on the next line.
  Json reply{{"ok", true}, {"reinstated", false}, {"user", user_json(u)}};
  users_[key] = std::move(u);
  persist();
  return ApiReply::ok(std::move(reply));
}

ApiReply ServerState::admin_set_role(std::string_view handle, const Json& body) {
  const auto role = text_of(body, "role");
  if (!role || (*role != "admin" && *role != "member")) return ApiReply::error(400, "role must be admin or member");
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key_of(handle));
  if (it == users_.end() || it->second.removed) return ApiReply::error(404, "no such user");
  // The role "owner" can be neither taken away here nor given, as only admin and member are
  // accepted above.
  if (it->second.role == "owner") return ApiReply::error(403, "the owner's role cannot be changed");
  // Removed and disabled accounts do not count, because they cannot sign in. With two active
  // administrators one can be demoted; the next attempt is answered 409.
  if (it->second.role == "admin" && *role != "admin") {
    const auto admins = std::ranges::count_if(users_, [](const auto& kv) {
      return administers(kv.second) && !kv.second.removed && !kv.second.disabled;
    });
    if (admins <= 1) return ApiReply::error(409, "the last administrator cannot be demoted");
  }
  it->second.role = *role;
  Json reply{{"ok", true}, {"user", user_json(it->second)}};
  persist();
  return ApiReply::ok(std::move(reply));
}

// Makes a new project from a backup, with a new id and a history that starts over. The name comes
// from the body if given there, else from the backed-up project.
ApiReply ServerState::admin_generate_from_backup(const std::string& user_key, std::string_view backup,
                                              const Json& body) {
  if (!body.is_object()) return ApiReply::error(400, "body must be an object");
  std::lock_guard lock(mu_);
  const auto b = backups_.find(std::string(backup));
  if (b == backups_.end()) return ApiReply::error(404, "no such backup");
  std::string name = b->second.project_name;
  // A name that is given but blank does not fall back to the backup's; it ends in the 400 below.
  if (auto given = text_of(body, "name")) name = trim(*given);
  if (name.empty()) return ApiReply::error(400, "a project name is required");
  for (const auto& [id, p] : projects_) {
    if (p.name == name) return ApiReply::error(409, "a project with this name already exists");
  }
  Project p;
  p.id = new_project_id();
  p.name = name;
  Json missing = Json::array();
  // Members whose account is gone or removed are reported by key instead of being taken over.
  for (const auto& m : b->second.members) {
    const auto u = users_.find(m);
    if (u != users_.end() && !u->second.removed) p.members.insert(m);
    else missing.push_back(m);
  }
  // When none are left the caller becomes the member, so the project is not without one.
  if (p.members.empty()) p.members.insert(user_key);
  // A backup without files makes a project without a first revision.
  if (!b->second.files.empty()) {
    p.head_revision = 1;
    // Iterates over copies, so changing the revision and the kind does not touch the backup.
    for (auto [path, v] : b->second.files) {
      v.revision = 1;
      v.change = "added";
      p.files[path].push_back(v);
    }
    p.last_commit_at = now_text();
    std::vector<RevisionChange> changes;
    for (const auto& [path, v] : b->second.files) changes.push_back({path, "added"});
    record_revision(p, 1, user_key, "Generated from backup " + b->second.name + ".", std::move(changes));
  }
  // The values are evaluated in order, so missing is counted before it is moved: five members with
  // two missing give 3 matched. A caller added as the only member is not counted.
  Json reply{{"ok", true},
             {"projectId", p.id},
             {"projectName", p.name},
             {"membersMatched", b->second.members.size() - missing.size()},
             {"membersTotal", b->second.members.size()},
             {"membersMissing", std::move(missing)},
             {"locksCleared", true}};  // a generated project starts with nothing checked out
  projects_[p.id] = std::move(p);
  persist();
  return ApiReply::ok(std::move(reply));
}

// ---- persistence ----------------------------------------------------------------------------

Json ServerState::to_json() const {
  // Contents are bytes, not text: kept as hex in the JSON file.
  std::map<std::string, std::string> blobs_hex;
  // JSON text has to be UTF-8, which file bytes need not be, and the dump would replace what does
  // not fit. The hex form doubles the size.
  for (const auto& [hash, bytes] : blobs_) {
    blobs_hex[hash] = to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // load reads these same keys, so one added or renamed here has to change there too.
  return Json{{"version", version_}, {"maxDevices", max_devices_}, {"users", users_},   {"devices", devices_},
              {"sessions", sessions_}, {"remember", remember_},      {"projects", projects_}, {"blobs", blobs_hex},
              {"backups", backups_}, {"revisions", revisions_}, {"org", org_}};
}

// For any change that could alter a depot tree. Called with mu_ held; each call writes the whole
// state, not just the part that changed.
void ServerState::persist() {
  kept_trees_.clear();  // whatever changed may show in a depot tree
  persist_keeping_trees();
}

// Writes a temporary file and renames it over state.json, so a failed write leaves the previous
// file whole. Without a folder it does nothing.
void ServerState::persist_keeping_trees() {
  if (!folder_) return;
  std::filesystem::create_directories(*folder_);
  const auto target = *folder_ / "state.json";
  // Placed in the same folder because a rename works only within one file system.
  const auto temp = *folder_ / ("state.json." + random_hex(8) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // The replace option swaps invalid UTF-8, for example in a name, for a substitute character;
    // the default would throw.
    out << to_json().dump(2, ' ', false, Json::error_handler_t::replace);
    // Flushed before the check, since an error such as a full disk may show only when the buffer
    // is written. The closing brace then closes the file ahead of the rename.
    out.flush();
    if (!out) {
      std::filesystem::remove(temp);
      throw std::runtime_error("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, target);
}

void ServerState::load() {
  std::ifstream in(*folder_ / "state.json", std::ios::binary);
  // No file yet is the normal first start and leaves the defaults.
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  // Malformed text throws, and so does a missing key read with at() below, which makes the
  // constructor fail instead of starting with half a state.
  const Json j = Json::parse(buf.str());
  version_ = j.at("version").get<std::string>();
  max_devices_ = j.at("maxDevices").get<std::size_t>();
  j.at("users").get_to(users_);
  j.at("devices").get_to(devices_);
  j.at("sessions").get_to(sessions_);
  j.at("remember").get_to(remember_);
  j.at("projects").get_to(projects_);
  for (const auto& [hash, hex] : j.at("blobs").get<std::map<std::string, std::string>>()) {
    std::string bytes;
    // Undoes to_hex two digits at a time: "4f" becomes the byte 0x4F.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    blobs_[hash] = std::move(bytes);
  }
  j.at("backups").get_to(backups_);
  // These two keys may be absent, in which case the members keep their defaults.
  if (j.contains("revisions")) j.at("revisions").get_to(revisions_);
  if (j.contains("org")) j.at("org").get_to(org_);
}

}  // namespace tessary::testserver
