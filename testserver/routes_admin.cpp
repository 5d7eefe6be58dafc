/*
 * Matches path segments to the account and administrator routes, parses the body once and hands
 * both to a ServerState operation, which is defined here too. An operation that reads a body
 * checks it first, then takes mu_ and holds it through look-up, change and persist(), so a refused
 * request leaves the state as it was. Handles from a path or a body go through user_key_of before
 * the look-up in users_, while the signed-in caller's key is used as it comes. Removing a user
 * only flags the record, which is why look-ups here test `removed` as well as end().
 */
#include "routes_admin.hpp"

#include <algorithm>
#include <map>

namespace tessary::testserver {
namespace {

// A missing key, a value of another type and a body that is no object all give none, so a caller
// needs one 400 for the three. An empty string is still a value; callers that need some text test
// for that themselves.
std::optional<std::string> text_of(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The request body as JSON: an empty body is an empty object; none when it is not JSON.
std::optional<Json> body_of(std::string_view text) {
  if (text.empty()) return Json::object();
  // The third argument turns exceptions off, so a syntax error comes back as a discarded value.
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

// "*" stands for exactly one segment of any text: {"admin", "users", "*"} fits admin/users/ann but
// not admin/users/ann/password. The sizes are compared first, which keeps parts[i] in range.
bool matches(const std::vector<std::string>& parts, std::initializer_list<std::string_view> pattern) {
  if (pattern.size() != parts.size()) return false;
  std::size_t i = 0;
  for (auto p : pattern) {
    if (p != "*" && p != parts[i]) return false;
    ++i;
  }
  return true;
}

// A backup's file name: its name reduced to letters, digits, '.', '_' and '-', then the day it
// was taken ("before-move-2026-06-18"); "-2", "-3", ... when that file exists already.
std::string backup_file_name(std::string_view name, std::string_view created_at,
                             const std::map<std::string, Backup>& existing) {
  std::string base;
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (kept) base += c;
  }
  if (base.empty()) base = "backup";
  base += "-" + std::string(created_at.substr(0, 10));
  std::string file = base;
  // The caller holds mu_ until it has stored the backup, so a name found free here is still free
  // then.
  for (int n = 2; existing.contains(file); ++n) file = base + "-" + std::to_string(n);
  return file;
}

// Adds up the sizes recorded with the file versions, not the stored contents, so a file whose
// bytes were not found when the backup was taken still counts.
std::uint64_t backup_size(const Backup& b) {
  std::uint64_t size = 0;
  for (const auto& [path, v] : b.files) size += v.size;
  return size;
}

}  // namespace

// ---- state operations -----------------------------------------------------------------------

ApiReply ServerState::admin_backups() const {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& [name, b] : backups_) {
    // A backup with a problem is listed in a short form: its name, the problem and whichever of
    // the two other names are known. Sizes, counts and members are left out rather than shown as
    // zero.
    if (!b.problem.empty()) {
      Json j{{"name", name}, {"problem", b.problem}};
      if (!b.backup_name.empty()) j["backupName"] = b.backup_name;
      if (!b.project_name.empty()) j["projectName"] = b.project_name;
      list.push_back(std::move(j));
      continue;
    }
    Json members = Json::array();
    for (const auto& m : b.members) {
      // Members are stored as user keys and shown as handles. A removed user still has a record
      // and so a handle; a key without any record is shown as it is.
      const auto u = users_.find(m);
      members.push_back(u != users_.end() ? u->second.handle : m);
    }
    Json j{{"name", name},
           {"backupName", b.backup_name.empty() ? b.project_name : b.backup_name},
           {"projectName", b.project_name},
           {"members", std::move(members)},
           {"sizeBytes", backup_size(b)},
           {"revisionCount", b.revision_count},
           {"createdAt", b.created_at},
           {"fileCount", b.files.size()}};
    // Unknown facts are left out of the object instead of being sent as "" or null.
    if (!b.created_by.empty()) j["createdBy"] = b.created_by;
    if (!b.integrity.is_null()) j["integrity"] = b.integrity;
    list.push_back(std::move(j));
  }
  return ApiReply::ok(Json{{"backups", std::move(list)}});
}

// {projectId, name}: the name is optional (the project's name); it must not name a path.
ApiReply ServerState::admin_take_backup(const std::string& user_key, const Json& body) {
  const auto id = text_of(body, "projectId");
  if (!id) return ApiReply::error(400, "projectId is required");
  std::string given;
  // No name and a blank name both leave `given` empty, which later selects the project's name. A
  // name that is present but not a text, such as 5, is refused rather than ignored.
  if (body.contains("name")) {
    const auto name = text_of(body, "name");
    if (!name) return ApiReply::error(400, "name must be a text");
    given = *name;
    const auto b = given.find_first_not_of(" \t\r\n");
    // Trims both ends: in "  nightly " the first kept index is 2 and the last 8, so 8 - 2 + 1 = 7
    // characters stay. An all-blank name has neither index and is handled before the subtraction.
    given = b == std::string::npos ? std::string() : given.substr(b, given.find_last_not_of(" \t\r\n") - b + 1);
    if (given.find('/') != std::string::npos || given.find("..") != std::string::npos) {
      return ApiReply::error(400, "a backup name may not contain '/' or '..'");
    }
  }
  // One lock covers the copy and the save, so files, members, locks and revision number all belong
  // to the same moment.
  std::lock_guard lock(mu_);
  const auto it = projects_.find(*id);
  if (it == projects_.end()) return ApiReply::error(404, "no such project");
  const Project& p = it->second;
  Backup b;
  b.created_at = now_text();
  b.backup_name = given.empty() ? p.name : given;
  // The file name is built from backup_name and created_at, so both must be set before this.
  b.name = backup_file_name(b.backup_name, b.created_at, backups_);
  b.project_name = p.name;
  b.members = p.members;
  for (const auto& [path, history] : p.files) {
    // A path without a head version gets no entry, so the fileCount reported later counts only
    // files that had one.
    if (const FileVersion* v = p.head(path)) {
      b.files[path] = *v;
      // The bytes are looked up by hash. When they are absent the file is still recorded in
      // b.files, just without an entry in b.contents.
      if (const auto bytes = blobs_.find(v->hash); bytes != blobs_.end()) b.contents[path] = bytes->second;
    }
  }
  b.lock_count = p.locks.size();
  b.revision_count = p.head_revision;
  // For an unknown key created_by stays empty, and admin_backups then omits "createdBy".
  if (const auto u = users_.find(user_key); u != users_.end()) b.created_by = u->second.handle;
  // The reply must be built before b is moved into the map below.
  Json reply{{"ok", true},
             {"backup", Json{{"name", b.name},
                             {"backupName", b.backup_name},
                             {"projectName", b.project_name},
                             {"revisionCount", b.revision_count},
                             {"createdAt", b.created_at}}}};
  // b.name is still intact as the key: std::move is only a cast, and the contents move in the
  // assignment, after the map has copied the key.
  backups_[b.name] = std::move(b);
  persist();
  return ApiReply::ok(std::move(reply));
}

// Sets just the name and the problem, which is enough for the short form in admin_backups. The
// name is stored as given, without a day or a number, and replaces a backup already held under it.
void ServerState::add_damaged_backup(std::string_view name) {
  std::lock_guard lock(mu_);
  Backup b;
  b.name = std::string(name);
  b.problem = "not a readable backup";
  backups_[b.name] = std::move(b);
  persist();
}

// Flags the user as removed and keeps the record, so that stored member keys still resolve to a
// handle. Removing the same user again answers 404.
ApiReply ServerState::admin_remove_user(std::string_view handle) {
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key_of(handle));
  if (it == users_.end() || it->second.removed) return ApiReply::error(404, "no such user");
  if (it->second.role == "owner") return ApiReply::error(403, "the owner cannot be removed");
  if (it->second.role == "admin") {
    // The count is taken before the flag is set, so it can include this user: in that case 1 would
    // leave no administrator and is refused, while 2 leaves one. Removed and disabled users do not
    // count.
    const auto admins = std::ranges::count_if(users_, [](const auto& kv) {
      return administers(kv.second) && !kv.second.removed && !kv.second.disabled;
    });
    if (admins <= 1) return ApiReply::error(409, "the last administrator cannot be removed");
  }
  it->second.removed = true;
  // A removed user is signed out everywhere.
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.user == it->first; });
  // it->first is still valid here, since the record stays in users_.
  std::erase_if(remember_, [&](const auto& kv) { return kv.second.user == it->first; });
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// Asks for no current password, unlike change_own_password; the role was checked before the route
// was reached.
ApiReply ServerState::admin_set_password(std::string_view handle, const Json& body) {
  const auto password = text_of(body, "password");
  if (!password || password->empty()) return ApiReply::error(400, "a password is required");
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key_of(handle));
  if (it == users_.end() || it->second.removed) return ApiReply::error(404, "no such user");
  set_password(it->second, *password);
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// The current password is verified before anything changes. Only the new one must not be empty; an
// empty old one is left to check_password to judge.
ApiReply ServerState::change_own_password(const std::string& user_key, const Json& body) {
  const auto old_password = text_of(body, "oldPassword");
  const auto new_password = text_of(body, "newPassword");
  if (!old_password || !new_password || new_password->empty()) {
    return ApiReply::error(400, "oldPassword and newPassword are required");
  }
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key);
  if (it == users_.end()) return ApiReply::error(404, "no such user");
  // 400, not 401: a 401 would send the client into its silent resume.
  if (!check_password(it->second, *old_password)) return ApiReply::error(400, "current password is incorrect");
  set_password(it->second, *new_password);
  // Remembered sign-ins of this user are dropped, while sessions_ is left alone here, so the
  // client that made the change is not signed out by this step.
  std::erase_if(remember_, [&](const auto& entry) { return entry.second.user == user_key; });
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// An unknown handle answers false just as a wrong password does. The removed and disabled flags
// are not looked at here.
bool ServerState::password_matches(std::string_view handle, std::string_view password) const {
  std::lock_guard lock(mu_);
  const auto it = users_.find(user_key_of(handle));
  return it != users_.end() && check_password(it->second, password);
}

namespace {

// Keys without a user record are skipped, whereas admin_backups shows such keys as they are. The
// caller must hold mu_, as both arguments refer to live state.
Json member_list(const std::set<std::string>& members, const std::map<std::string, User>& users) {
  Json list = Json::array();
  for (const auto& m : members) {
    if (const auto u = users.find(m); u != users.end()) list.push_back(u->second.handle);
  }
  return list;
}

}  // namespace

ApiReply ServerState::admin_add_member(std::string_view project_id, const Json& body) {
  const auto handle = text_of(body, "username");
  if (!handle) return ApiReply::error(400, "username is required");
  // Without "member" the user is added. When it is present, only the JSON value true adds; false,
  // 1 or "true" removes. Indexing the const body is valid because text_of has already proved it an
  // object.
  const bool member = !body.contains("member") || body["member"] == true;
  std::lock_guard lock(mu_);
  const auto p = projects_.find(std::string(project_id));
  if (p == projects_.end()) return ApiReply::error(404, "no such project");
  const std::string key = user_key_of(*handle);
  const auto u = users_.find(key);
  if (u == users_.end() || u->second.removed) return ApiReply::error(404, "no such user");
  // Both branches accept a repeat: adding a member twice or removing a non-member changes nothing
  // and still answers ok.
  if (member) p->second.members.insert(key);
  else p->second.members.erase(key);
  Json members = member_list(p->second.members, users_);
  Json project{{"id", p->second.id}, {"name", p->second.name}, {"members", members}};
  // The project must be completed before it is moved into the reply. It holds its own copy of the
  // member list, so the list itself can be moved there too.
  invite_json(p->second.id, project);
  Json reply{{"ok", true}, {"members", std::move(members)}, {"project", std::move(project)}};
  persist();
  return ApiReply::ok(std::move(reply));
}

ApiReply ServerState::admin_remove_member(std::string_view project_id, const Json& body) {
  const auto handle = text_of(body, "handle");
  if (!handle) return ApiReply::error(400, "handle is required");
  std::lock_guard lock(mu_);
  const auto p = projects_.find(std::string(project_id));
  if (p == projects_.end()) return ApiReply::error(404, "no such project");
  // The erase doubles as the membership test: 0 means the key was not in the set. users_ is not
  // consulted, so a member whose account was removed can still be taken off the project.
  if (p->second.members.erase(user_key_of(*handle)) == 0) return ApiReply::error(404, "not a member of this project");
  Json reply{{"ok", true}, {"members", member_list(p->second.members, users_)}};
  persist();
  return ApiReply::ok(std::move(reply));
}

// ---- routes ---------------------------------------------------------------------------------

std::optional<ApiReply> account_routes(ServerState& state, const std::string& user_key, std::string_view method,
                                       const std::vector<std::string>& parts, std::string_view body) {
  if (method != "POST" || !matches(parts, {"account", "password"})) return std::nullopt;
  const auto json = body_of(body);
  if (!json) return ApiReply::error(400, "the request body is not JSON");
  return state.change_own_password(user_key, *json);
}

std::optional<ApiReply> admin_routes(ServerState& state, const std::string& user_key, std::string_view method,
                                     const std::vector<std::string>& parts, std::string_view body) {
  const bool get = method == "GET", post = method == "POST", put = method == "PUT", del = method == "DELETE";
  // Tested before the body is parsed, so a request for other routes is passed on even when its
  // body is not JSON.
  const bool ours = (get && matches(parts, {"admin", "backups"})) || (post && matches(parts, {"admin", "backups"})) ||
                    (del && matches(parts, {"admin", "users", "*"})) ||
                    (put && matches(parts, {"admin", "users", "*", "password"})) ||
                    ((post || del) && matches(parts, {"admin", "projects", "*", "members"}));
  if (!ours) return std::nullopt;
  const auto json = body_of(body);
  if (!json) return ApiReply::error(400, "the request body is not JSON");
  // Among the accepted pairs GET occurs only with backups, so the method alone decides. After this
  // line a backups path can only be a POST.
  if (get) return state.admin_backups();
  if (matches(parts, {"admin", "backups"})) return state.admin_take_backup(user_key, *json);
  if (matches(parts, {"admin", "users", "*"})) return state.admin_remove_user(parts[2]);
  if (matches(parts, {"admin", "users", "*", "password"})) return state.admin_set_password(parts[2], *json);
  // Only the members path is left here, with POST or DELETE.
  if (post) return state.admin_add_member(parts[2], *json);
  return state.admin_remove_member(parts[2], *json);
}

// Lets a caller tell a wrong method from an unknown path: DELETE admin/backups gets none from
// admin_routes, yet is known here. A route added above needs its pattern here too.
bool admin_route_known(const std::vector<std::string>& parts) {
  return matches(parts, {"account", "password"}) || matches(parts, {"admin", "backups"}) ||
         matches(parts, {"admin", "users", "*"}) || matches(parts, {"admin", "users", "*", "password"}) ||
         matches(parts, {"admin", "projects", "*", "members"});
}

}  // namespace tessary::testserver
