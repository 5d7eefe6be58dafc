#pragma once
// How a file's status reaches people: a short English label for the console, and a key with a
// detail object for the web UI. The executor and the web UI's status bridge both render here.
#include <string>
#include <string_view>

#include "base/jsonio.hpp"
#include "status/status.hpp"

namespace tessary::executor {

struct RenderedStatus {
  std::string label;   // "Checked out by Ann"
  std::string key;     // "lockedByOther"
  json::Value detail;  // the variant's fields, or null
};

// `users` is an object whose `users` member holds the array of user objects.
RenderedStatus render_status(const status::FileStatus& status, const json::Value& users);

// The display name of the first user whose `username` equals `holder` ignoring ASCII case; the
// holder itself when there is none or its display name is empty.
std::string holder_display_name(const json::Value& users, std::string_view holder);

}  // namespace tessary::executor
