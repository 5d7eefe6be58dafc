#pragma once
// The fixed description of the desktop application that the shell needs before it starts: its
// identity, the page's files, the window icon and what the page may call.
#include <array>
#include <cstdint>
#include <string_view>

#include "assets.hpp"

namespace tessary::desktop::shell {

inline constexpr int ICON_SIZE = 32;
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // RGBA, row by row

struct AppContext {
  std::string_view product_name;  // also the window title
  std::string_view version;
  std::string_view identifier;    // names the cache and web-data folders
  std::string_view description;
  std::string_view package_name;
  const AssetTable* assets = nullptr;
  IconPixels icon{};
};

AppContext build_app_context(const AssetTable& assets);

// Our window icon, drawn in code: four light tiles on a dark rounded square.
IconPixels draw_window_icon();

}  // namespace tessary::desktop::shell
