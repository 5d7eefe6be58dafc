// Accounts, free hours and meetings: ServerState's members declared under "accounts" in state.hpp.
#include <algorithm>
#include <charconv>
#include <set>

#include "state.hpp"

namespace tessary::testserver {
namespace {

// A missing key, a body that is no object and a value of another kind all give none. patch_account
// therefore checks the kinds itself first, so that a wrong kind is refused instead of passing as
// absent.
std::optional<std::string> text_field(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

// Blank text gives an empty string. " ab " has b = 1 and e = 2, so two characters are kept from
// position 1.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Both bounds are inclusive. The value is compared as 64 bits, so 4294967299 is refused and not
// narrowed to 3.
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
  // Only the end may be 24, which lets a meeting run to the close of its last day.
  if (!int_in(body, "endHour", 0, 24)) return "endHour must be 0 to 24";
  if (body.contains("subject") && !body["subject"].is_string()) return "subject must be text";
  return std::nullopt;
}

// Copies just the known fields, so anything else in the request is dropped. The body must have
// passed meeting_problem, because the const operator[] needs each key to exist; only subject may
// be absent and then becomes empty text.
Json meeting_record(std::int64_t id, const Json& body) {
  return Json{{"id", id},
              {"weekNumber", body["weekNumber"]},
              {"startDay", body["startDay"]},
              {"startHour", body["startHour"]},
              {"endDay", body["endDay"]},
              {"endHour", body["endHour"]},
              {"subject", body.value("subject", std::string())}};
}

// The whole text must be the number: "12" gives 12, while "12a" stops at the letter and gives
// none, as does empty text.
std::optional<std::int64_t> meeting_id(std::string_view text) {
  std::int64_t id = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return id;
}

// Compares the eight signature bytes only; the image data behind them is not examined.
bool is_png(std::string_view bytes) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  return bytes.starts_with(signature);
}

}  // namespace

bool valid_slot_key(std::string_view key) {
  // The length is checked first, so the indexing here and below stays inside the key.
  if (key.size() < 3 || key.size() > 4 || key[1] != '-') return false;
  if (key[0] < '0' || key[0] > '6') return false;
  const auto hour = key.substr(2);
  // "3-07" is refused and "3-7" accepted. One spelling per hour lets set_my_availability drop
  // duplicates by comparing text.
  if (hour.size() == 2 && hour[0] == '0') return false;
  int h = -1;
  const auto r = std::from_chars(hour.data(), hour.data() + hour.size(), h);
  // The end pointer rejects a tail as in "3-5x", and the lower bound rejects "3--5", which parses
  // as -5.
  return r.ec == std::errc() && r.ptr == hour.data() + hour.size() && h >= 0 && h <= 23;
}

void ServerState::touch(const std::string& user_key) {
  std::lock_guard lock(mu_);
  note_seen(user_key);
}

// `viewer` is a user key, not a handle, and owners can see themselves. No lock is taken here
// although hide_owner is guarded by mu_, so call this with the mutex held.
bool ServerState::hidden_from(const User& u, const std::string& viewer) const {
  return account_.hide_owner && u.role == "owner" && user_key_of(u.handle) != viewer;
}

// Replaces the user's whole list; an empty list is stored as such. Every slot is checked before
// the lock is taken, so one bad slot leaves the old list untouched.
ApiReply ServerState::set_my_availability(const std::string& user_key, const Json& body) {
  if (!body.is_object() || !body.contains("slots") || !body["slots"].is_array()) {
    return ApiReply::error(400, "slots must be a list");
  }
  // The set removes duplicates and fixes the order, which is that of text: "1-10" comes before
  // "1-9".
  std::set<std::string> slots;
  for (const auto& slot : body["slots"]) {
    if (!slot.is_string() || !valid_slot_key(slot.get<std::string>())) {
      return ApiReply::error(400, "invalid slot: " + (slot.is_string() ? slot.get<std::string>() : slot.dump()));
    }
    slots.insert(slot.get<std::string>());
  }
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  if (u == users_.end()) return ApiReply::error(404, "no such user");
  // One entry per user, under the handle as the user record spells it.
  Json& all = org_.availability;
  for (auto it = all.begin(); it != all.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
    // advances by itself only when the entry stays.
    if (user_key_of(it.key()) == user_key) it = all.erase(it);
    else ++it;
  }
  all[u->second.handle] = std::vector<std::string>(slots.begin(), slots.end());
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

ApiReply ServerState::create_meeting(const Json& body) {
  if (auto problem = meeting_problem(body)) return ApiReply::error(400, *problem);
  std::lock_guard lock(mu_);
  // The new id is one above the highest in the list: ids 2 and 5 give 6, an empty list gives 1. If
  // meeting 5 is deleted first, the next id is 3, so ids are unique among present meetings but can
  // return.
  std::int64_t next = 1;
  for (const auto& m : org_.meetings) {
    if (m.contains("id") && m["id"].is_number_integer()) next = std::max(next, m["id"].get<std::int64_t>() + 1);
  }
  Json meeting = meeting_record(next, body);
  org_.meetings.push_back(meeting);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"meeting", std::move(meeting)}});
}

// The record is replaced as a whole, not merged: an edit without a subject clears the old one.
// Malformed fields answer 400 even when the id is unknown.
ApiReply ServerState::update_meeting(std::string_view id_text, const Json& body) {
  if (auto problem = meeting_problem(body)) return ApiReply::error(400, *problem);
  const auto id = meeting_id(id_text);
  std::lock_guard lock(mu_);
  for (auto& meeting : org_.meetings) {
    // An id that did not parse matches nothing and ends in the 404 below. A record without an id
    // yields null here, which equals no number.
    if (id && meeting.value("id", Json()) == *id) {
      meeting = meeting_record(*id, body);
      persist();
      return ApiReply::ok(Json{{"ok", true}, {"meeting", meeting}});
    }
  }
  return ApiReply::error(404, "no such meeting");
}

ApiReply ServerState::delete_meeting(std::string_view id_text) {
  const auto id = meeting_id(id_text);
  std::lock_guard lock(mu_);
  auto& list = org_.meetings;
  // Testing `id` first keeps an unparsed id from being dereferenced.
  const auto it = std::find_if(list.begin(), list.end(), [&](const Json& m) { return id && m.value("id", Json()) == *id; });
  if (it == list.end()) return ApiReply::error(404, "no such meeting");
  list.erase(it);
  persist();
  return ApiReply::ok(Json{{"ok", true}});
}

// Fields absent from the body keep their values, and blank text clears a field. All kinds are
// checked before the first write, so a refused request changes nothing.
ApiReply ServerState::patch_account(const std::string& user_key, const Json& body) {
  if (!body.is_object()) return ApiReply::error(400, "the account fields must be an object");
  for (const char* key : {"displayName", "timezone", "status"}) {
    if (body.contains(key) && !body[key].is_string()) return ApiReply::error(400, std::string(key) + " must be text");
  }
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  if (u == users_.end()) return ApiReply::error(404, "no such user");
  // Creates the profile on first use. The display name lives in the user record, the other two
  // fields in the profile.
  UserProfile& profile = org_.profiles[user_key];
  if (auto name = text_field(body, "displayName")) u->second.display_name = trimmed(*name);
  if (auto zone = text_field(body, "timezone")) profile.timezone = trimmed(*zone);
  if (auto status = text_field(body, "status")) profile.status = trimmed(*status);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"user", user_json(u->second)}});
}

// Searches the caller's own devices only, so another user's device answers 404 just like an
// unknown one. Unlike the account fields, the name may not be blank.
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
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"user", user_json(u->second)}});
}

ApiReply ServerState::put_avatar(const std::string& user_key, const std::string& bytes) {
  if (!is_png(bytes)) return ApiReply::error(400, "the picture must be a PNG image");
  std::lock_guard lock(mu_);
  const auto u = users_.find(user_key);
  if (u == users_.end()) return ApiReply::error(404, "no such user");
  Picture& picture = account_.pictures[user_key];
  picture.png = bytes;
  // Raised before the path is built: the first upload gives "?v=1", the next "?v=2". The changed
  // address keeps a browser from showing its cached old picture.
  ++picture.version;
  org_.profiles[user_key].avatar = "/api/avatars/" + user_key + ".png?v=" + std::to_string(picture.version);
  persist();
  return ApiReply::ok(Json{{"ok", true}, {"user", user_json(u->second)}});
}

ApiReply ServerState::avatar(std::string_view file) const {
  if (!file.ends_with(".png")) return ApiReply::error(404, "no such picture");
  // "anna.png" gives the key "anna". The suffix test above guarantees the four characters removed
  // here.
  const std::string key(file.substr(0, file.size() - 4));
  std::lock_guard lock(mu_);
  const auto p = account_.pictures.find(key);
  if (p == account_.pictures.end()) return ApiReply::error(404, "no such picture");
  ApiReply reply;
  reply.raw = p->second.png;
  return reply;
}

void ServerState::apply_account_seed(const Json& seed) {
  std::lock_guard lock(mu_);
  // A seed without the key leaves the present setting as it is.
  account_.hide_owner = seed.value("hide_owner", account_.hide_owner);
}

}  // namespace tessary::testserver
