/*
 * Answers the page's permission questions by exact, case-sensitive comparison with fixed lists,
 * keeping no state. Addresses must match an origin followed by a slash; operation and event names
 * must match in full, and anything else is refused.
 */
#include "policy.hpp"

#include <algorithm>

namespace tessary::desktop::shell {

namespace {

bool has_prefix_path(std::string_view uri, std::string_view origin) {
  // The origin must be followed by "/" so that "tessary://localhost.other/" or
  // "tessary://localhost@other/" never counts.
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

}  // namespace

bool is_app_page(std::string_view uri) {
  if (has_prefix_path(uri, "tessary://localhost")) return true;
#ifdef TESSARY_DEV_SERVER
  if (has_prefix_path(uri, "http://localhost:8765")) return true;
#endif
  return false;
}

// A new operation needs an entry in this table as well as its enum value; without one its name
// yields nullopt.
std::optional<ShellOp> shell_op(std::string_view name) {
  struct Entry {
    std::string_view name;
    ShellOp op;
  };
  static constexpr Entry allowed[] = {
      {"window.minimize", ShellOp::Minimize},     {"window.toggleMaximize", ShellOp::ToggleMaximize},
      {"window.close", ShellOp::Close},           {"window.isMaximized", ShellOp::IsMaximized},
      {"event.listen", ShellOp::Listen},          {"dialog.openFolder", ShellOp::OpenFolder},
      {"opener.openPath", ShellOp::OpenPath},     {"opener.revealItem", ShellOp::RevealItem},
  };
  auto it = std::find_if(std::begin(allowed), std::end(allowed), [&](const Entry& e) { return e.name == name; });
  if (it == std::end(allowed)) return std::nullopt;
  return it->op;
}

bool is_listenable_event(std::string_view event) { return event == "resized" || event == "drag"; }

}  // namespace tessary::desktop::shell
