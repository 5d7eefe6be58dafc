/*
 * Fills in the application's fixed description and computes its icon pixel by pixel. The context
 * keeps a pointer to the caller's asset table, so that table must outlive it.
 */
#include "app_context.hpp"

#include "api/version.hpp"
#include "state/config.hpp"

namespace tessary::desktop::shell {

IconPixels draw_window_icon() {
  // Zeroed, so a pixel that put never touches has alpha 0.
  IconPixels pixels{};
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &pixels[(y * ICON_SIZE + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  constexpr int radius = 6;
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      // Rounded corners stay transparent.
      int cx = x < radius ? radius - x : (x >= ICON_SIZE - radius ? x - (ICON_SIZE - radius - 1) : 0);
      int cy = y < radius ? radius - y : (y >= ICON_SIZE - radius ? y - (ICON_SIZE - radius - 1) : 0);
      // cx and cy count steps into a corner, 0 outside it. Pixel (0,0) gives 36+36=72, above 36,
      // and is skipped; (2,2) gives 16+16=32 and is drawn. The far edge mirrors this: x=31 also
      // gives 6.
      if (cx * cx + cy * cy > radius * radius) continue;
      put(x, y, 0x14, 0x14, 0x14);
      // Four tiles of 9x9 with a 2-pixel joint, the lower-right one in the accent colour.
      bool in_x = (x >= 6 && x < 15) || (x >= 17 && x < 26);
      bool in_y = (y >= 6 && y < 15) || (y >= 17 && y < 26);
      if (in_x && in_y) {
        if (x >= 17 && y >= 17) {
          put(x, y, 0x4c, 0x9a, 0xff);
        } else {
          put(x, y, 0xe3, 0xe3, 0xe3);
        }
      }
    }
  }
  return pixels;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  context.product_name = "Tessary";
  context.version = version::CLIENT_VERSION;
  context.identifier = config::APP_IDENTIFIER;
  context.description = "Tessary-Desktop client";
  context.package_name = "tessary-desktop";
  context.assets = &assets;
  context.icon = draw_window_icon();
  return context;
}

}  // namespace tessary::desktop::shell
