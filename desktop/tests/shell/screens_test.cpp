// The main screens in the real window, reached as a user reaches them: the program's page signs in
// to the test server through its form (trusting the server by its fingerprint), links a workspace
// folder, opens the Submit dialog and the Administration tab. Each screen is checked by computed
// styles that an unstyled page cannot have, and photographed into screens/ of the build tree.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "routes_repo.hpp"
#include "state.hpp"
#include "test_support.hpp"
#include "testserver.hpp"
#include "window_harness.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::desktop::shell::testing;
using JsonText = nlohmann::json;

namespace {

constexpr const char* kPassword = "admin-pw";

// A page expression for a text field by its placeholder.
std::string field(std::string_view placeholder) {
  return "$('input[placeholder=" + JsonText(placeholder).dump() + "]')";
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    state.add_user("admin", kPassword, "admin", "Ada Admin");
    project = state.add_project("Alpha", {"admin"});
    state.commit_files(project, {{"docs/readme.md", "# Alpha\n"},
                                 {"docs/notes.txt", "notes\n"},
                                 {"src/main.c", "int main(void) { return 0; }\n"},
                                 {"art/logo.png", "PNG\n"}});
    rig.emplace(server, state);
    fs::create_directories(workspace);
    desktop = std::make_unique<Desktop>(root / "web");
    ASSERT_TRUE(desktop->wait_loaded());
  }
  void TearDown() override { desktop.reset(); }

  void shot(const std::string& name) {
    EXPECT_TRUE(desktop->snapshot(fs::path(TESSARY_SHOT_DIR) / (name + ".png"))) << name;
  }

  // Clicks the field and types into it; answers once the field holds `expected`.
  ::testing::AssertionResult fill(const std::string& element, const std::string& text, const std::string& expected) {
    if (!desktop->click(element)) return ::testing::AssertionFailure() << "no " << element;
    // The field reacts to getting the focus (the handle field puts in its "@"): type after that.
    if (!desktop->wait_for("return document.activeElement === " + element + ";")) {
      return ::testing::AssertionFailure() << element << " did not take the focus";
    }
    desktop->type(text);
    if (desktop->wait_for("return " + element + "?.value === " + JsonText(expected).dump() + ";")) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << element << " holds " << desktop->page("return " + element + "?.value;");
  }

  // Fills the sign-in form and sends it.
  void submit_login() {
    ASSERT_TRUE(desktop->wait_for("return !!$('.app-modal .login-form');")) << "the sign-in dialog opened";
    ASSERT_TRUE(fill(field("IP address (host:port)"), server.host_port(), server.host_port()));
    ASSERT_TRUE(fill(field("@username"), "admin", "@admin"));
    ASSERT_TRUE(fill("$('.login-form input[type=password]')", kPassword, kPassword));
    ASSERT_TRUE(desktop->click("$('.login-action')"));
  }

  // Answers the first-contact question by trusting the server, then waits for the project list.
  void trust_and_wait_for_projects() {
    ASSERT_TRUE(desktop->wait_for("return !!byText('button', 'Trust and connect');")) << "the server is new";
    ASSERT_TRUE(desktop->click("byText('button', 'Trust and connect')"));
    ASSERT_TRUE(desktop->wait_for("return !!$('.connection-card--active .connection-workspace-input');"))
        << desktop->page("return document.body.innerText;");
  }

  // Signs in as a new user would, types the workspace folder into the active project's card and
  // closes the window; answers once the Repository panel is drawn.
  void sign_in_with_workspace() {
    ASSERT_NO_FATAL_FAILURE(submit_login());
    ASSERT_NO_FATAL_FAILURE(trust_and_wait_for_projects());
    const std::string input = "$('.connection-card--active .connection-workspace-input')";
    ASSERT_TRUE(fill(input, workspace.string(), workspace.string()));
    desktop->press("Return");
    ASSERT_TRUE(desktop->click("$('.app-modal-close')"));
    ASSERT_TRUE(desktop->wait_for("return !$('.app-modal') && !!$('.panel-frame[data-panel-id=\"repo\"]');"));
  }

  // Whether the background picture of `element` (a page expression) loads in this view.
  bool picture_loads(const std::string& element) {
    desktop->page("window.pictureLoaded = null; const i = new Image();"
                  " i.onload = () => { window.pictureLoaded = i.naturalWidth > 0; };"
                  " i.onerror = () => { window.pictureLoaded = false; };"
                  " i.src = getComputedStyle(" + element + ").backgroundImage.slice(5, -2); return true;");
    return desktop->wait_for("return window.pictureLoaded !== null;") &&
           desktop->page("return window.pictureLoaded;") == "true";
  }

  // Shows the Workspace tab and waits for its root row.
  void show_workspace_tab() {
    ASSERT_TRUE(desktop->click("byText('.panel-tab', 'Workspace')"));
    ASSERT_TRUE(desktop->wait_for("return !!$('.tree-node--root');"))
        << desktop->page("return $('.panel-frame[data-panel-id=\"repo\"]')?.innerText;");
  }

  test::TempDir root;
  test::ScopedConfigDir config;  // nothing remembered from another scenario
  fs::path workspace = root / "workspace";
  testserver::ServerState state;
  testserver::Server server;
  std::optional<testserver::RepoRig> rig;
  std::string project;
  std::unique_ptr<Desktop> desktop;
};

TEST_F(Screens, SignInTrustAndProjects) {
  // The sign-in dialog greets a new user: centred, its fields in the field look (the focused one
  // takes the stronger border).
  ASSERT_TRUE(desktop->wait_for("return !!$('.app-modal .login-form');"));
  EXPECT_EQ(desktop->page("return offCentre('.app-modal');"), "[0,0]");
  EXPECT_EQ(desktop->styles(".connection-field:not(:focus)",
                            {"background-color", "border-top-width", "border-top-color", "border-top-left-radius"}),
            (Styles{{"background-color", "rgb(34, 34, 34)"},
                    {"border-top-width", "1px"},
                    {"border-top-color", "rgb(69, 69, 69)"},
                    {"border-top-left-radius", "5px"}}));
  EXPECT_EQ(desktop->styles(".connection-field:focus", {"border-top-color"}).at("border-top-color"), "rgb(90, 90, 90)");
  EXPECT_EQ(desktop->styles(".login-action", {"background-color"}).at("background-color"), "rgb(45, 74, 118)");
  shot("sign-in");

  ASSERT_NO_FATAL_FAILURE(submit_login());
  ASSERT_TRUE(desktop->wait_for("return !!byText('button', 'Trust and connect');"));
  // The trust question is a centred modal over the dimmed page, its buttons pills.
  EXPECT_EQ(desktop->styles(".app-modal-overlay", {"position", "background-color"}),
            (Styles{{"position", "fixed"}, {"background-color", "rgba(0, 0, 0, 0.55)"}}));
  EXPECT_EQ(desktop->page("return offCentre('.app-modal');"), "[0,0]");
  EXPECT_EQ(desktop->page("return getComputedStyle(byText('button', 'Trust and connect')).backgroundColor;"),
            "\"rgb(45, 74, 118)\"");
  shot("trust");

  ASSERT_NO_FATAL_FAILURE(trust_and_wait_for_projects());
  // The project list: the active project's card is rounded and framed in green; the folder field
  // is monospaced.
  EXPECT_EQ(desktop->styles(".connection-card--active", {"border-top-left-radius", "background-color"}),
            (Styles{{"border-top-left-radius", "20px"}, {"background-color", "rgb(42, 42, 42)"}}));
  EXPECT_EQ(desktop->page("return rgb(css('.connection-card--active', 'border-top-color')['border-top-color']);"),
            "[55,124,68]");
  EXPECT_EQ(desktop->styles(".connection-workspace-input", {"font-family", "background-color"}),
            (Styles{{"font-family", "ui-monospace, \"Cascadia Code\", Consolas, monospace"},
                    {"background-color", "rgb(34, 34, 34)"}}));
  shot("projects");
}

TEST_F(Screens, RevisionControlWithAWorkspace) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_workspace());
  ASSERT_TRUE(desktop->click("byText('.panel-tab', 'Server')"));
  ASSERT_TRUE(desktop->wait_for("return $$('.tree-node').length >= 4;")) << "the project's root and its three folders";
  // Menu bar, gutter and panels: a 32 px dark bar, panels side by side on the gutter colour.
  EXPECT_EQ(desktop->styles(".menu-bar", {"height", "background-color"}),
            (Styles{{"height", "32px"}, {"background-color", "rgb(20, 20, 20)"}}));
  EXPECT_EQ(desktop->styles(".layout-root", {"background-color", "padding-top"}),
            (Styles{{"background-color", "rgb(20, 20, 20)"}, {"padding-top", "3px"}}));
  EXPECT_EQ(desktop->page("const r = box('.panel-frame[data-panel-id=\"repo\"]'),"
                          " h = box('.panel-frame[data-panel-id=\"history\"]');"
                          "return r.y === h.y && r.x + r.w < h.x && r.w > 2 * h.w;"),
            "true")
      << "Repository and History side by side, Repository the wider";
  EXPECT_EQ(desktop->styles(".panel-header", {"height"}).at("height"), "28px");
  EXPECT_EQ(desktop->styles(".toolbar", {"height"}).at("height"), "58px");
  EXPECT_EQ(desktop->styles(".tree-node", {"height", "display"}), (Styles{{"height", "22px"}, {"display", "grid"}}));
  desktop->move_to(400, 600);  // off the tab just clicked
  ASSERT_TRUE(desktop->wait_for("return !$('.panel-tab:hover');"));
  EXPECT_EQ(desktop->styles(".panel-tab--active", {"background-color"}).at("background-color"),
            "rgba(255, 255, 255, 0.14)");
  shot("revision-control");
}

TEST_F(Screens, SubmitDialog) {
  test::write_raw(workspace / "plans.txt", "new plans\n");
  fs::create_directories(workspace / "notes");
  test::write_raw(workspace / "notes" / "idea.txt", "an idea\n");
  ASSERT_NO_FATAL_FAILURE(sign_in_with_workspace());
  ASSERT_NO_FATAL_FAILURE(show_workspace_tab());
  // Everything, then Add New, then Submit: the dialog lists the new files.
  ASSERT_TRUE(desktop->click("$('.tree-node--root')"));
  ASSERT_TRUE(desktop->wait_for("return $('.tree-node--root').classList.contains('tree-node--selected') &&"
                                " !byText('.toolbar-btn', 'Add New').classList.contains('toolbar-btn--disabled');"));
  ASSERT_TRUE(desktop->click("byText('.toolbar-btn', 'Add New')"));
  ASSERT_TRUE(desktop->wait_for("return !byText('.toolbar-btn', 'Submit').classList.contains('toolbar-btn--disabled');"));
  // The new file's status chip and the collapsed folder's tally draw their icons as coloured
  // pictures (the tally as its own background), which this view must load.
  ASSERT_TRUE(desktop->wait_for("return !!$('.status-chip .status-icon--picture') && !!$('.status-tally--picture');"));
  EXPECT_TRUE(picture_loads("$('.status-chip .status-icon--picture')")) << "the status icon's picture loads";
  EXPECT_TRUE(picture_loads("$('.status-tally--picture')")) << "the tally's icon picture loads";
  shot("workspace-status");
  ASSERT_TRUE(desktop->click("byText('.toolbar-btn', 'Submit')"));
  ASSERT_TRUE(desktop->wait_for("return !!$('.app-modal .revision-file-row');"));
  EXPECT_EQ(desktop->page("return $$('.revision-file-path').map((e) => e.textContent);"),
            "[\"notes/idea.txt\",\"plans.txt\"]");

  EXPECT_EQ(desktop->page("return offCentre('.app-modal');"), "[0,0]") << "the dialog is centred";
  EXPECT_EQ(desktop->styles(".app-modal", {"background-color", "border-radius"}),
            (Styles{{"background-color", "rgb(48, 48, 48)"}, {"border-radius", "16px"}}));
  EXPECT_EQ(desktop->styles(".submit-description", {"min-height", "resize"}),
            (Styles{{"min-height", "54px"}, {"resize", "vertical"}}));
  EXPECT_EQ(desktop->styles(".revision-file-row", {"height", "display"}), (Styles{{"height", "24px"}, {"display", "flex"}}));
  EXPECT_EQ(desktop->styles(".revision-file-list", {"min-height", "overflow-y"}),
            (Styles{{"min-height", "120px"}, {"overflow-y", "auto"}}));
  EXPECT_EQ(desktop->page("return getComputedStyle(byText('button', 'Submit Changes')).backgroundColor;"),
            "\"rgb(45, 74, 118)\"");
  shot("submit");
}

TEST_F(Screens, Administration) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_workspace());
  ASSERT_TRUE(desktop->click("byText('.menu-tab-btn', 'Administration')"));
  ASSERT_TRUE(desktop->wait_for("return !!$('.server-config-field input');"))
      << desktop->page("return $('.layout-root')?.innerText;");
  EXPECT_EQ(desktop->styles(".menu-tab-btn--active", {"background-color", "opacity"}),
            (Styles{{"background-color", "rgb(48, 48, 48)"}, {"opacity", "1"}}));
  EXPECT_EQ(desktop->page("return getComputedStyle($('.menu-tab-btn--active .menu-tab-icon')).filter !== 'none';"),
            "true")
      << "the active tab's icon is tinted";
  // Configuration rows: the label left, the field right, at most 180 px wide; numbers without spin
  // buttons.
  EXPECT_EQ(desktop->styles(".server-config-field", {"display", "justify-content"}),
            (Styles{{"display", "flex"}, {"justify-content", "space-between"}}));
  EXPECT_EQ(desktop->styles(".server-config-field input", {"max-width", "background-color"}),
            (Styles{{"max-width", "180px"}, {"background-color", "rgb(34, 34, 34)"}}));
  EXPECT_EQ(desktop->styles(".server-config-field input[type=number]", {"appearance"}).at("appearance"), "textfield");
  EXPECT_EQ(desktop->styles(".server-shutdown-btn", {"color"}).at("color"), "rgb(224, 128, 128)");
  shot("administration");
}

// A folder typed into the project's card is kept however the window is closed: with Escape (the
// field still has the focus when the card goes away), with the close button, or by a click beside it.
TEST_F(Screens, ATypedWorkspaceFolderIsKeptWhenTheWindowCloses) {
  ASSERT_NO_FATAL_FAILURE(submit_login());
  ASSERT_NO_FATAL_FAILURE(trust_and_wait_for_projects());
  const std::string input = "$('.connection-card--active .connection-workspace-input')";
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"escape", [&] { desktop->press("Escape"); }},
      {"close-button", [&] { ASSERT_TRUE(desktop->click("$('.app-modal-close')")); }},
      {"beside", [&] { desktop->click_at(10, 400); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / c.name;
    fs::create_directories(folder);
    if (!desktop->page("return !!$('.app-modal');").starts_with("true")) {
      ASSERT_TRUE(desktop->click("$('[aria-label=Connections]')"));
    }
    ASSERT_TRUE(desktop->wait_for("return !!" + input + ";"));
    // Typed over what the field holds, as a user selects it all and types.
    ASSERT_TRUE(desktop->click(input));
    ASSERT_TRUE(desktop->wait_for("return document.activeElement === " + input + ";"));
    desktop->page(input + ".select(); return true;");
    desktop->type(folder.string());
    ASSERT_TRUE(desktop->wait_for("return " + input + ".value === " + JsonText(folder.string()).dump() + ";"));
    c.close();
    ASSERT_TRUE(desktop->wait_for("return !$('.app-modal');")) << "the window closed";
    EXPECT_TRUE(desktop->wait_for("return $('.path-bar input')?.value === " + JsonText(folder.string()).dump() + ";",
                                  20000))
        << "the repository shows " << desktop->page("return $('.path-bar input')?.value;");
    auto stored = JsonText::parse(desktop->eval("return await window.__TESSARY_BRIDGE__.invoke('workspaces_load', {});"),
                                  nullptr, false);
    ASSERT_TRUE(stored.is_string());
    EXPECT_NE(stored.get<std::string>().find(JsonText(folder.string()).dump()), std::string::npos)
        << stored.get<std::string>();
  }
}

}  // namespace

int main(int argc, char** argv) { return run_window_tests(argc, argv); }
