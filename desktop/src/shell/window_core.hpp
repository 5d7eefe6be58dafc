#pragma once
// The state behind window `main`, shared by its three parts: window.cpp (the window, its view and
// their GTK events), scheme_handler.cpp (what the view may load, served from the asset table) and
// bridge_messages.cpp (the page's messages in; answers, channel messages and events out).
//
// Thread-safety: the GTK main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "window.hpp"

namespace tessary::desktop::shell {

struct MainWindow::Core : std::enable_shared_from_this<MainWindow::Core> {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::set<std::string> listening;  // events the current page listens to
  int last_width = 0;
  int last_height = 0;
  bool fullscreen = false;
  // Drag state: GTK reports a leave before every drop, so a leave waits for the next idle turn.
  bool drag_inside = false;
  bool drag_wants_enter = false;
  bool drag_wants_drop = false;
  bool leave_pending = false;
  int drag_x = 0;
  int drag_y = 0;
  bool closed = false;

  PageLink& link() { return *options.link; }

  // ---- outgoing (bridge_messages.cpp) ----------------------------------------------------------
  void drain();
  void deliver(const Outgoing& item);
  void install_wake();

  // ---- incoming (bridge_messages.cpp) ----------------------------------------------------------
  void on_message(const std::string& text);
  void shell_operation(const PageCall& call);
  void open_folder_dialog(const PageCall& call, const std::string& title, bool create_folders);

  // ---- events (window.cpp) ---------------------------------------------------------------------
  void emit(const char* name, const nlohmann::ordered_json& payload);
  void on_resized(int width, int height);
  void emit_drag(const char* type, const std::vector<std::string>* paths, bool position);
  void on_load_committed();
};

// A request of the tessary:// scheme, answered from the asset table (scheme_handler.cpp).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// What the view may load: the application's page only; no other navigation, new window,
// download or sub-frame (scheme_handler.cpp).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

// One message of the injected bridge script (bridge_messages.cpp).
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

// The text with invalid UTF-8 replaced, as everything handed to the page must be.
std::string valid_utf8(const std::string& text);

}  // namespace tessary::desktop::shell
