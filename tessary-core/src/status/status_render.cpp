/*
 * Turns a computed file status into what the user sees: a label, a fixed kind string and a JSON
 * detail that is null when there is nothing to add. render_status picks the texts by the status's
 * type, and for a lock held by someone else it asks holder_display_name to find a friendlier name
 * in the user list. That lookup never fails; it falls back to the holder's name as given.
 */
#include "status/status_render.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessary::executor {

namespace {

// Folds only A to Z, so "Ä" and "ä" stay different. The size check comes first because std::equal
// would otherwise read past the end of a shorter `b`.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

json::Value optional_number(const std::optional<std::uint64_t>& n) { return n ? json::Value(*n) : json::Value(nullptr); }

}  // namespace

std::string holder_display_name(const json::Value& users, std::string_view holder) {
  const json::Value* list = nullptr;
  if (users.is_object()) {
    if (auto it = users.find("users"); it != users.end()) list = &*it;
  }
  // A user list of any other shape is not an error; the holder is shown as it was passed in.
  if (!list || !list->is_array()) return std::string(holder);
  for (const auto& user : *list) {
    if (!user.is_object()) continue;
    const auto name = user.find("username");
    if (name == user.end() || !name->is_string() || !equal_ignoring_ascii_case(name->get_ref<const std::string&>(), holder)) {
      continue;
    }
    // The first user whose name matches settles the answer: with no usable display name the holder
    // is returned, and later entries are not tried.
    const auto display = user.find("displayName");
    if (display != user.end() && display->is_string() && !display->get_ref<const std::string&>().empty()) {
      return display->get<std::string>();
    }
    return std::string(holder);
  }
  return std::string(holder);
}

RenderedStatus render_status(const status::FileStatus& s, const json::Value& users) {
  using namespace status;
  // Each status type has its branch, and the static_assert in the last one stops the build if a
  // type is added without its own.
  return std::visit(
      [&](const auto& v) -> RenderedStatus {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Modified>) {
          return {"Modified", "modified", nullptr};
        } else if constexpr (std::is_same_v<T, Outdated>) {
          return {"Outdated", "outdated",
                  json::Value{{"headRevision", optional_number(v.head_revision)}, {"withChanges", v.with_changes}}};
        } else if constexpr (std::is_same_v<T, CheckedOutByMe>) {
          return {v.modified ? "Checked out, Modified" : "Checked out", "checkedOutByMe",
                  json::Value{{"modified", v.modified}}};
        } else if constexpr (std::is_same_v<T, LockedByOther>) {
          std::string display = holder_display_name(users, v.holder);
          // The label is formatted before `display` is moved into the detail, which would leave it
          // without its text.
          std::string label = fmt::format("Checked out by {}", display);
          return {std::move(label), "lockedByOther",
                  json::Value{{"holder", v.holder}, {"holderDisplayName", std::move(display)}}};
        } else if constexpr (std::is_same_v<T, LockedByMeElsewhere>) {
          return {fmt::format("Checked out by you on {}", v.device_name), "lockedByMeElsewhere",
                  json::Value{{"deviceName", v.device_name}}};
        } else if constexpr (std::is_same_v<T, MarkedForAdd>) {
          return {"Marked for add", "markedForAdd", nullptr};
        } else if constexpr (std::is_same_v<T, MarkedForDelete>) {
          return {"Marked for delete", "markedForDelete", nullptr};
        } else if constexpr (std::is_same_v<T, NotAdded>) {
          return {"Not added", "notAdded", nullptr};
        } else {
          static_assert(std::is_same_v<T, NamingIssue>);
          return {"Naming issue", "namingIssue", json::Value{{"reason", v.reason}}};
        }
      },
      s);
}

}  // namespace tessary::executor
