// Accounts, free hours and meetings: ServerState's members declared under "accounts" in state.hpp.
#include <algorithm>
#include <charconv>
#include <set>

#include "state.hpp"

namespace tessary::testserver {
namespace {

std::optional<std::string> text_field(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

bool int_in(const Json& body, const char* key, int lo, int hi) {
  if (!body.contains(key) || !body[key].is_number_integer()) return false;
  const auto v = body[key].get<std::int64_t>();
  return v >= lo && v <= hi;
}

// The meeting fields of a create or edit, or the reason they are refused.
std::optional<std::string> meeting_problem(const Json& body) {
  if (!body.is_object()) return "the meeting must be an object";
  if (!body.contains("weekNumber") || !body["weekNumber"].is_number_integer()) return "weekNumber must be a whole number";
  if (!int_in(body, "startDay", 0, 6) || !int_in(body, "endDay", 0, 6)) return "days must be 0 to 6";
  if (!int_in(body, "startHour", 0, 23)) return "startHour must be 0 to 23";
  if (!int_in(body, "endHour", 0, 24)) return "endHour must be 0 to 24";
  if (body.contains("subject") && !body["subject"].is_string()) return "subject must be text";
  return std::nullopt;
}

Json meeting_record(std::int64_t id, const Json& body) {
  return Json{{"id", id},
              {"weekNumber", body["weekNumber"]},
              {"startDay", body["startDay"]},
              {"startHour", body["startHour"]},
              {"endDay", body["endDay"]},
              {"endHour", body["endHour"]},
              {"subject", body.value("subject", std::string())}};
}

std::optional<std::int64_t> meeting_id(std::string_view text) {
  std::int64_t id = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return id;
}

bool is_png(std::string_view bytes) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  return bytes.starts_with(signature);
}

}  // namespace

bool valid_slot_key(std::string_view key) {
  if (key.size() < 3 || key.size() > 4 || key[1] != '-') return false;
  if (key[0] < '0' || key[0] > '6') return false;
  const auto hour = key.substr(2);
  if (hour.size() == 2 && hour[0] == '0') return false;
  int h = -1;
  const auto r = std::from_chars(hour.data(), hour.data() + hour.size(), h);
  return r.ec == std::errc() && r.ptr == hour.data() + hour.size() && h >= 0 && h <= 23;
}

void ServerState::touch(const std::string& user_key) {
  std::lock_guard lock(mu_);
  account_.profiles[user_key].last_seen_at = now_text();
}

void ServerState::add_profile_json(const std::string& user_key, Json& user) const {
  const auto p = account_.profiles.find(user_key);
  const Profile empty;
  const Profile& profile = p == account_.profiles.end() ? empty : p->second;
  user["status"] = profile.status;
  user["timezone"] = profile.timezone.empty() ? Json(nullptr) : Json(profile.timezone);
  user["lastSeenAt"] = profile.last_seen_at.empty() ? Json(nullptr) : Json(profile.last_seen_at);
  user["avatar"] = profile.avatar_png.empty()
                       ? Json(nullptr)
                       : Json("/api/avatars/" + user_key + ".png?v=" + std::to_string(profile.avatar_version));
}

bool ServerState::hidden_from(const User& u, const std::string& viewer) const {
  return account_.hide_owner && u.role == "owner" && user_key_of(u.handle) != viewer;
}

ApiReply ServerState::availability() const {
  std::lock_guard lock(mu_);
  Json free = Json::object();
  for (const auto& [key, slots] : account_.free_hours) {
    const auto u = users_.find(key);
    if (u == users_.end() || u->second.removed) continue;
    free[u->second.handle] = slots;
  }
  return ApiReply::ok(Json{{"availability", std::move(free)}, {"meetings", account_.meetings}});
}

ApiReply ServerState::set_my_availability(const std::string& user_key, const Json& body) {
  if (!body.is_object() || !body.contains("slots") || !body["slots"].is_array()) {
    return ApiReply::error(400, "slots must be a list");
  }
  std::set<std::string> slots;
  for (const auto& slot : body["slots"]) {
    if (!slot.is_string() || !valid_slot_key(slot.get<std::string>())) {
      return ApiReply::error(400, "invalid slot: " + (slot.is_string() ? slot.get<std::string>() : slot.dump()));
    }
    slots.insert(slot.get<std::string>());
  }
  std::lock_guard lock(mu_);
  account_.free_hours[user_key] = std::vector<std::string>(slots.begin(), slots.end());
  return ApiReply::ok(Json{{"ok", true}});
}

ApiReply ServerState::create_meeting(const Json& body) {
  if (auto problem = meeting_problem(body)) return ApiReply::error(400, *problem);
  std::lock_guard lock(mu_);
  Json meeting = meeting_record(account_.next_meeting++, body);
  account_.meetings.push_back(meeting);
  return ApiReply::ok(Json{{"ok", true}, {"meeting", std::move(meeting)}});
}

ApiReply ServerState::update_meeting(std::string_view id_text, const Json& body) {
  if (auto problem = meeting_problem(body)) return ApiReply::error(400, *problem);
  const auto id = meeting_id(id_text);
  std::lock_guard lock(mu_);
  for (auto& meeting : account_.meetings) {
    if (id && meeting["id"] == *id) {
      meeting = meeting_record(*id, body);
      return ApiReply::ok(Json{{"ok", true}, {"meeting", meeting}});
    }
  }
  return ApiReply::error(404, "no such meeting");
}

ApiReply ServerState::delete_meeting(std::string_view id_text) {
  const auto id = meeting_id(id_text);
  std::lock_guard lock(mu_);
  auto& list = account_.meetings;
  const auto it = std::find_if(list.begin(), list.end(), [&](const Json& m) { return id && m["id"] == *id; });
  if (it == list.end()) return ApiReply::error(404, "no such meeting");
  list.erase(it);
  return ApiReply::ok(Json{{"ok", true}});
}

ApiReply ServerState::patch_account(const std::string& user_key, const Json& body) {
  if (!body.is_object()) return ApiReply::error(400, "the account fields must be an object");
  for (const char* key : {"displayName", "timezone", "status"}) {
    if (body.contains(key) && !body[key].is_string()) return ApiReply::error(400, std::string(key) + " must be text");
  }
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  if (u == users_.end()) return ApiReply::error(404, "no such user");
  Profile& profile = account_.profiles[user_key];
  if (auto name = text_field(body, "displayName")) u->second.display_name = trimmed(*name);
  if (auto zone = text_field(body, "timezone")) profile.timezone = trimmed(*zone);
  if (auto status = text_field(body, "status")) profile.status = trimmed(*status);
  Json user = user_json(u->second);
  user["devices"] = devices_json(user_key);
  return ApiReply::ok(Json{{"ok", true}, {"user", std::move(user)}});
}

ApiReply ServerState::rename_device(const std::string& user_key, std::string_view device_id, const Json& body) {
  const auto name = text_field(body, "name");
  if (!name || trimmed(*name).empty()) return ApiReply::error(400, "name is required");
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  const auto mine = devices_.find(user_key);
  if (u == users_.end() || mine == devices_.end()) return ApiReply::error(404, "no such device");
  const auto device = mine->second.find(std::string(device_id));
  if (device == mine->second.end()) return ApiReply::error(404, "no such device");
  device->second.name = trimmed(*name);
  Json user = user_json(u->second);
  user["devices"] = devices_json(user_key);
  return ApiReply::ok(Json{{"ok", true}, {"user", std::move(user)}});
}

ApiReply ServerState::put_avatar(const std::string& user_key, const std::string& bytes) {
  if (!is_png(bytes)) return ApiReply::error(400, "the picture must be a PNG image");
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  if (u == users_.end()) return ApiReply::error(404, "no such user");
  Profile& profile = account_.profiles[user_key];
  profile.avatar_png = bytes;
  ++profile.avatar_version;
  Json user = user_json(u->second);
  user["devices"] = devices_json(user_key);
  return ApiReply::ok(Json{{"ok", true}, {"user", std::move(user)}});
}

ApiReply ServerState::avatar(std::string_view file) const {
  if (!file.ends_with(".png")) return ApiReply::error(404, "no such picture");
  const std::string key(file.substr(0, file.size() - 4));
  std::lock_guard lock(mu_);
  const auto p = account_.profiles.find(key);
  if (p == account_.profiles.end() || p->second.avatar_png.empty()) return ApiReply::error(404, "no such picture");
  ApiReply reply;
  reply.raw = p->second.avatar_png;
  return reply;
}

void ServerState::apply_account_seed(const Json& seed) {
  std::lock_guard lock(mu_);
  for (const auto& user : seed.value("users", Json::array())) {
    if (!user.contains("handle")) continue;
    const std::string key = user_key_of(user.at("handle").get<std::string>());
    Profile& profile = account_.profiles[key];
    profile.status = user.value("status", profile.status);
    profile.timezone = user.value("timezone", profile.timezone);
    profile.last_seen_at = user.value("lastSeenAt", profile.last_seen_at);
    if (user.contains("availability")) {
      std::set<std::string> slots;
      for (const auto& slot : user.at("availability")) {
        if (slot.is_string() && valid_slot_key(slot.get<std::string>())) slots.insert(slot.get<std::string>());
      }
      account_.free_hours[key] = std::vector<std::string>(slots.begin(), slots.end());
    }
  }
  for (const auto& meeting : seed.value("meetings", Json::array())) {
    if (!meeting_problem(meeting)) account_.meetings.push_back(meeting_record(account_.next_meeting++, meeting));
  }
  account_.hide_owner = seed.value("hide_owner", account_.hide_owner);
}

}  // namespace tessary::testserver
