/*
 * Pins down the shell's fixed rules: which addresses count as the program's own pages, which
 * operation names a page may call, which events it may listen to, and the content policy text.
 * Lists of accepted and refused inputs are run through the plain functions, without a window. The
 * last test builds the application context and checks its identity texts and icon pixels.
 */
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "policy.hpp"

using namespace tessary::desktop::shell;

TEST(ShellPolicy, OnlyTheApplicationsOwnPagesCount) {
  // The slash right after the host decides. Without it, a longer host such as
  // localhost.evil.example, or "localhost" used as a user name before an @, would match the same
  // beginning. The scheme is compared with its case.
  const std::pair<std::string_view, bool> cases[] = {
      {"tessary://localhost/index.html", true},
      {"tessary://localhost/assets/add.svg", true},
      {"tessary://localhost/", true},
      {"tessary://localhost", false},
      {"tessary://localhost.evil.example/index.html", false},
      {"tessary://localhost@evil.example/index.html", false},
      {"tessary://localhost:80/index.html", false},
      {"tessary://other/index.html", false},
      {"TESSARY://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"http://localhost:8765/", false},  // the development page is off unless built in
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_page(uri), expected) << uri;
}

TEST(ShellPolicy, AllowListNamesExactlyTheWindowDialogOpenerAndEventOperations) {
  // A name has to match exactly: a capital W or a trailing space already yields nullopt, the
  // answer for an operation that is not on the list.
  const std::pair<std::string_view, std::optional<ShellOp>> cases[] = {
      {"window.minimize", ShellOp::Minimize},
      {"window.toggleMaximize", ShellOp::ToggleMaximize},
      {"window.close", ShellOp::Close},
      {"window.isMaximized", ShellOp::IsMaximized},
      {"event.listen", ShellOp::Listen},
      {"dialog.openFolder", ShellOp::OpenFolder},
      {"opener.openPath", ShellOp::OpenPath},
      {"opener.revealItem", ShellOp::RevealItem},
      {"window.setTitle", std::nullopt},
      {"window.setSize", std::nullopt},
      {"window.create", std::nullopt},
      {"opener.openUrl", std::nullopt},
      {"dialog.save", std::nullopt},
      {"http.fetch", std::nullopt},
      {"webview.toggleDevtools", std::nullopt},
      {"Window.minimize", std::nullopt},
      {"window.minimize ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, op] : cases) EXPECT_EQ(shell_op(name), op) << name;
  EXPECT_TRUE(is_listenable_event("resized"));
  EXPECT_TRUE(is_listenable_event("drag"));
  EXPECT_FALSE(is_listenable_event("keydown"));
  EXPECT_FALSE(is_listenable_event(""));
}

TEST(ShellPolicy, ContentPolicyAllowsOnlyOwnScriptsAndConnections) {
  // The whole text is compared, so a change to any directive fails here. With 'none' as the
  // default, a kind of source without its own directive is refused. Inline styles are permitted,
  // inline scripts are not.
  EXPECT_EQ(CONTENT_SECURITY_POLICY,
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'");
}

TEST(AppContext, IdentityAndIcon) {
  // The context holds the table's address, not a copy, as the pointer comparison below shows. The
  // table therefore has to outlive it.
  static const AssetTable empty{{}};
  auto context = build_app_context(empty);
  EXPECT_EQ(context.product_name, "Tessary");
  EXPECT_EQ(context.version, "0.3.0");
  EXPECT_EQ(context.identifier, "com.tessary.desktop");
  EXPECT_EQ(context.description, "Tessary-Desktop client");
  EXPECT_EQ(context.package_name, "tessary-desktop");
  EXPECT_EQ(context.assets, &empty);
  // At 4 bytes a pixel, 4096 bytes are 1024 pixels, a square of 32 by 32.
  EXPECT_EQ(context.icon.size(), 4096u);
  // Corners transparent, centre of the upper-left tile light grey.
  EXPECT_EQ(context.icon[3], 0);
  // Row 10, column 10, stored row by row: with a side of 32 the offset is (10 * 32 + 10) * 4 =
  // 1320. The fourth byte of a pixel is its opacity.
  const auto* tile = &context.icon[(10 * ICON_SIZE + 10) * 4];
  EXPECT_EQ(tile[0], 0xe3);
  EXPECT_EQ(tile[3], 255);
}
