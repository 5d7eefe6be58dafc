// The test server's content-addressed uploads and exclusive check-outs.
#include <openssl/evp.h>

#include <fmt/format.h>

#include "state.hpp"
#include "testserver.hpp"

namespace tessary::testserver {
namespace {

// Gives a lock one JSON shape, used for the "holder" in a refusal and for each entry of the
// "locks" table, so a client reads both alike.
Json lock_json(const LockEntry& l) {
  return Json{{"username", l.user}, {"deviceId", l.device_id}, {"deviceName", l.device_name}};
}

}  // namespace

ApiReply ServerState::upload(const std::string& bytes) {
  std::string hash = sha256_hex(bytes);
  // Taken only after hashing, so a large upload does not hold up other requests while its digest
  // is computed.
  std::lock_guard lock(mu_);
  // Uploading the same bytes again keeps the stored copy and still answers with the same hash.
  blobs_.try_emplace(hash, bytes);
  return ApiReply::ok(Json{{"hash", std::move(hash)}});
}

// All or nothing: every path must exist at the head and be free or already held by this user on
// this device; otherwise nothing is locked and the first obstacle is named with its holder.
ApiReply ServerState::checkout(const std::string& user_key, std::string_view device_id, std::string_view project_id,
                               const Json& body) {
  if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array()) {
    return ApiReply::error(400, "paths must be a list");
  }
  std::lock_guard lock(mu_);
  // at() throws on an unknown project or user, so both must be known to exist before this is
  // called.
  auto& p = projects_.at(std::string(project_id));
  const auto& me = users_.at(user_key);
  std::vector<std::string> paths;
  for (const auto& item : body["paths"]) {
    if (!item.is_string()) return ApiReply::error(400, "paths must be texts");
    const std::string path = item.get<std::string>();
    if (!p.head(path)) return ApiReply::error(404, fmt::format("{} is not on the server", path));
    if (const auto l = p.locks.find(path); l != p.locks.end()) {
      // The user alone is not enough: the same user on a second device is refused too, and the
      // message then reads "you on" that device's name.
      const bool mine = user_key_of(l->second.user) == user_key && l->second.device_id == device_id;
      if (!mine) {
        const std::string who = user_key_of(l->second.user) == user_key
                                    ? fmt::format("you on {}", l->second.device_name)
                                    : l->second.user;
        ApiReply refused = ApiReply::error(409, fmt::format("{} is checked out by {}", path, who));
        refused.body["path"] = path;
        refused.body["holder"] = lock_json(l->second);
        return refused;
      }
    }
    // Only collected here. Locks are written after the whole list has passed, which is why the
    // early returns above leave the table untouched. A path listed twice passes twice and appears
    // twice in "locked".
    paths.push_back(path);
  }
  std::string device_name;
  // An unregistered device still gets its locks, just with an empty device name.
  if (const auto d = devices_.find(user_key); d != devices_.end()) {
    if (const auto e = d->second.find(std::string(device_id)); e != d->second.end()) device_name = e->second.name;
  }
  Json locked = Json::array();
  for (const auto& path : paths) {
    p.locks[path] = LockEntry{me.handle, std::string(device_id), device_name};
    locked.push_back(path);
  }
  Json table = Json::object();
  for (const auto& [path, l] : p.locks) table[path] = lock_json(l);
  // The depot tree contains no lock data, so a check-out does not make a kept tree stale.
  persist_keeping_trees();
  return ApiReply::ok(Json{{"ok", true}, {"locked", std::move(locked)}, {"locks", std::move(table)}});
}

}  // namespace tessary::testserver
