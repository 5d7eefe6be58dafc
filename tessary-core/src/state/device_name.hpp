#pragma once
// The name this machine goes by in a session's device identity.
#include <string>
#include <string_view>

namespace tessary::config {

// The host name (uname's node name, invalid UTF-8 replaced) less a ".local" suffix.
std::string get_device_name();

// Removes one trailing ".local" (ASCII letters compared case-insensitively); the rest keeps its case.
std::string clean_hostname(std::string_view name);

}  // namespace tessary::config
