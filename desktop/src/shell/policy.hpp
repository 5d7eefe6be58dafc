#pragma once
// What the page may do, decided without the toolkit: which address counts as the application's
// own page, the content policy every answer carries, and the shell operations a page may call.
#include <optional>
#include <string_view>

namespace tessary::desktop::shell {

inline constexpr std::string_view APP_SCHEME = "tessary";
inline constexpr std::string_view START_PAGE = "tessary://localhost/index.html";

// Sent with every answer of the application scheme and repeated in the page's own meta element.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self'; base-uri 'none'; form-action 'none'";

// True for an address of the application's own pages: "tessary://localhost/" and a path. With the
// development page built in, also "http://localhost:8765/" and a path.
bool is_app_page(std::string_view uri);

// The shell operations a page may call; every other name is refused.
enum class ShellOp {
  Minimize,
  ToggleMaximize,
  Close,
  IsMaximized,
  Listen,      // start sending one of the listenable events
  OpenFolder,  // the folder dialog
  OpenPath,
  RevealItem,
};

std::optional<ShellOp> shell_op(std::string_view name);

// Events a page may listen to: "resized" (the window's inner size) and "drag" (files dragged
// over the view).
bool is_listenable_event(std::string_view event);

}  // namespace tessary::desktop::shell
