/*
 * Builds the device name from uname's node name: invalid UTF-8 is replaced first, then one
 * trailing ".local" is cut.
 */
#include "state/device_name.hpp"

#include <sys/utsname.h>

#include "base/encoding.hpp"

namespace tessary::config {

std::string get_device_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return clean_hostname(encoding::lossy_utf8(u.nodename));
}

std::string clean_hostname(std::string_view name) {
  constexpr std::string_view suffix = ".local";
  // Keeps the tail from starting before the name. "Mac.LOCAL" has 9 characters, so its tail starts
  // at 3 and "Mac" remains.
  if (name.size() < suffix.size()) return std::string(name);
  const auto tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return std::string(name);
  }
  return std::string(name.substr(0, name.size() - suffix.size()));
}

}  // namespace tessary::config
