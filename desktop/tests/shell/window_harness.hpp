#pragma once
// The window tests' ground: window `main` with the real page, the real bridge and the real
// dispatcher, driven as a user drives it (pointer and keys through the display server) and read
// through script calls into the page.
//
//   Desktop desktop(root.path());
//   ASSERT_TRUE(desktop.wait_loaded());
//   ASSERT_TRUE(desktop.wait_for("return !!$('.login-form');"));
//   desktop.click("$('.login-action')");
//   desktop.styles(".app-modal", {"border-radius"});              // {{"border-radius", "16px"}}
//
// Page bodies run as async functions with these helpers in scope: $(selector), $$(selector),
// css(selector, ...properties) (computed values, null without the element), box(selector)
// ({x, y, w, h} in CSS pixels, null without the element), byText(selector, text) (the first
// such element whose trimmed text is `text`), offCentre(selector) ([dx, dy] of the element's middle
// from the viewport's, rounded) and rgb(colour) ([r, g, b] of a computed colour, 0 to 255).
//
// Thread-safety: the main thread only, like GTK.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.hpp"
#include "pool.hpp"
#include "startup.hpp"
#include "window.hpp"
#include "workspace/workspace.hpp"

namespace tessary::desktop::shell::testing {

// Computed style values by property name.
using Styles = std::map<std::string, std::string>;

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000);

// A window test program's main: points HOME, the XDG folders and TESSARY_CONFIG_DIR at a private
// folder for the whole process, opens the display and runs the tests.
int run_window_tests(int argc, char** argv);

struct Desktop {
  AppContext context = build_app_context(embedded_assets());
  hashcache::SharedHashCache cache;
  CommandPool pool;
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
  DesktopHost host{link, cache, pool};
  std::unique_ptr<MainWindow> window;
  bool closed = false;
  int loads = 0;  // finished loads
  // Sees every named command of the page first; true when it answered the call itself.
  std::function<bool(PageCall&)> intercept;

  // Opens the window with its web data below `data_root`.
  explicit Desktop(const std::filesystem::path& data_root);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  WebKitWebView* view() const { return window->view(); }

  // Waits for the load after `before` finished loads, and for its bridge. A reload replaces the
  // web process, which on a loaded runner can take well over the usual wait.
  bool wait_loaded(int before = 0);

  // Runs an async function body in the page and answers its result as JSON text ("undefined",
  // "ERROR: …" or "TIMEOUT" otherwise).
  std::string eval(const std::string& body);
  // The same with the page helpers in scope.
  std::string page(const std::string& body);
  // The element's computed values of `properties` once running transitions have ended; empty
  // without the element.
  Styles styles(const std::string& selector, const std::vector<std::string>& properties);
  // Evaluates `body` (with the helpers) until it answers true.
  bool wait_for(const std::string& body, int timeout_ms = 60000);

  // A press and release of the left button at the middle of an element (a page expression such as
  // "$('.login-action')" or "byText('button', 'Log in')"), through the display server as a user's
  // click; false when the element is not there.
  bool click(const std::string& element);
  // The same at a point of the page, in CSS pixels; and the pointer moved there without a click.
  void click_at(double x, double y);
  void move_to(double x, double y);
  // Key presses through the display server to the focused element: each character of `text`, or
  // one key by its GDK name ("Escape", "Return").
  void type(const std::string& text);
  void press(const char* key_name);

  // The visible part of the page as drawn, written as PNG.
  bool snapshot(const std::filesystem::path& png);

 private:
  void pointer(int type, double x, double y);
};

}  // namespace tessary::desktop::shell::testing
