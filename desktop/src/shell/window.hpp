#pragma once
// Window `main`: a GTK window holding the web view that shows the embedded page.
//
// The window serves the asset table under tessary://localhost/, injects the bridge script at
// document start into the top frame, receives the bridge's messages, answers shell operations
// itself and hands named commands to `on_invoke`. Everything that goes back to the page (answers,
// channel messages, events) passes through the PageLink's queue and is delivered on the main
// thread in push order, as arguments of one fixed function call (never spliced into script).
//
// The page may not leave tessary://localhost/: other navigations, new windows, downloads and
// sub-frames are refused. Message content is never logged.
//
// Thread-safety: create and use on the GTK main thread only.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app_context.hpp"
#include "page_link.hpp"
#include "policy.hpp"
#include "pool.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tessary::desktop::shell {

struct WindowOptions {
  const AppContext* context = nullptr;
  std::shared_ptr<PageLink> link;
  std::filesystem::path data_dir;   // the web view's lasting data (local storage)
  std::filesystem::path cache_dir;  // the web view's caches
  std::string start_page = std::string(START_PAGE);
  CommandPool* pool = nullptr;               // runs the shell operations that may block (open, reveal)
  std::function<void(PageCall)> on_invoke;  // a named command of the page
  std::function<void()> on_closed;          // the window is gone
};

class MainWindow {
 public:
  // Builds the window and its view, shows it and starts loading the page.
  static std::expected<std::unique_ptr<MainWindow>, std::string> open(WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* view() const;

  struct Core;

 private:
  explicit MainWindow(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// The bridge script injected into every page of the window.
std::string_view bridge_script();

// The web view's folders for lasting data and caches: the user's XDG data and cache folders
// joined with the application's identifier.
std::filesystem::path web_data_dir();
std::filesystem::path web_cache_dir();

}  // namespace tessary::desktop::shell
