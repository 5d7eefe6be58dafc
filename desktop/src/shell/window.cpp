// Window `main`: the GTK window and its web view, their set-up and their GTK events (keys, window
// state, dragged files). What the view may load is in scheme_handler.cpp, the page's messages in
// bridge_messages.cpp.
#include "window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "state/config.hpp"
#include "window_core.hpp"

namespace tessary::desktop::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds the GTK window around a web view and turns widget signals into page events. `open` fills
// one shared Core, gives the signal handlers a raw pointer to it and starts the page load last.
// The handlers update Core's flags and send through `emit`, which drops events the page does not
// listen to. A drag takes several callbacks: motion and drop ask for the file list, and the data
// callback tells from the flags which of the two it answers. A committed load resets listeners and
// drag state; the destructor detaches the page link before it destroys the window.
constexpr GdkRGBA kBackground{20.0 / 255.0, 20.0 / 255.0, 20.0 / 255.0, 1.0};
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 940;
constexpr int kMinHeight = 600;
constexpr const char* kHandlerName = "tessary";

}  // namespace

void MainWindow::Core::emit(const char* name, const nlohmann::ordered_json& payload) {
  // An event without a listener is dropped, not kept for one that registers later.
  if (!listening.contains(name)) return;
  // With the `replace` handler, invalid UTF-8 inside a string becomes a replacement character; the
  // default handler would throw here.
  link().event(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

// GTK gives logical pixels and the page gets device pixels: 1280 by 800 at scale factor 2 is sent
// as 2560 by 1600. GTK may allocate the same size again, so an unchanged size is ignored. The size
// is stored whether or not the page listens, so a new listener hears first of the next change.
void MainWindow::Core::on_resized(int width, int height) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  width *= scale;
  height *= scale;
  if (width == last_width && height == last_height) return;
  last_width = width;
  last_height = height;
  emit("resized", nlohmann::ordered_json{{"width", width}, {"height", height}});
}

// A null `paths` leaves the key out, while an empty list is sent as an empty array. The position
// is scaled to device pixels, as in `on_resized`.
void MainWindow::Core::emit_drag(const char* type, const std::vector<std::string>* paths, bool position) {
  nlohmann::ordered_json payload{{"type", type}};
  if (paths) payload["paths"] = *paths;
  if (position) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    payload["x"] = drag_x * scale;
    payload["y"] = drag_y * scale;
  }
  emit("drag", payload);
}

// The listeners belonged to the page being replaced and must not carry over to the new one. With
// the drag flags cleared, a drag still over the view begins again with an "enter" at its next
// motion.
void MainWindow::Core::on_load_committed() {
  link().begin_load();
  listening.clear();
  drag_inside = drag_wants_enter = drag_wants_drop = leave_pending = false;
}

namespace {

using Core = MainWindow::Core;

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* core = static_cast<Core*>(data);
  // The mask removes lock keys such as Caps Lock and Num Lock, and the key value is lowered
  // because Caps Lock turns q into Q. Modifiers must then match exactly, so Ctrl+Shift+Q does not
  // close the window.
  guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == GDK_CONTROL_MASK && (key == GDK_KEY_q || key == GDK_KEY_w)) {
    gtk_window_close(GTK_WINDOW(window));
    // TRUE ends the handling here, so the page does not see the key.
    return TRUE;
  }
  if (modifiers == 0 && event->keyval == GDK_KEY_F11) {
    if (core->fullscreen) {
      gtk_window_unfullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window));
    }
    return TRUE;
  }
  return FALSE;
}

// Stores the state the window system reports, not the one requested, so F11 toggles correctly
// after fullscreen was changed by other means.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Core*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

std::vector<std::string> dropped_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* name = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(valid_utf8(name));
      g_free(name);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Only sends the request; the answer arrives later in `on_drag_data_received`, which has to know
// from the flags what it was for.
void request_drag_data(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

// The first motion of a drag sends nothing yet: "enter" carries the paths, so it waits for the
// data. Later motions send "over" with the position alone. A motion also cancels a waiting leave,
// so a quick exit and return counts as one drag.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->drag_x = x;
  core->drag_y = y;
  core->leave_pending = false;
  if (!core->drag_inside) {
    core->drag_inside = true;
    core->drag_wants_enter = true;
    request_drag_data(widget, context, time);
  } else {
    core->emit_drag("over", nullptr, true);
  }
  // The destination is set up without GTK's defaults, so each motion must accept the drag itself,
  // or the source would see it as refused.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* core = static_cast<Core*>(data);
  // Stops the emission so that the web view's own handler does not act on the drag as well.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  core->leave_pending = true;
  // The idle callback is not tied to the window and may run after Core is gone, so it holds a weak
  // pointer. GLib calls the last argument to delete that pointer when the source is removed.
  std::weak_ptr<Core> weak = core->weak_from_this();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        // A drop or a new motion in the meantime has cleared `leave_pending`, and then no "leave"
        // is sent.
        if (auto c = static_cast<std::weak_ptr<Core>*>(d)->lock(); c && c->leave_pending) {
          c->leave_pending = false;
          c->drag_inside = false;
          c->emit_drag("leave", nullptr, false);
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Core>(weak), [](gpointer d) { delete static_cast<std::weak_ptr<Core>*>(d); });
}

// Cancels the leave that GTK reported just before, notes the drop and asks for the files. The drag
// stays open until the data callback finishes it.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->leave_pending = false;
  core->drag_x = x;
  core->drag_y = y;
  core->drag_wants_drop = true;
  request_drag_data(widget, context, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto* core = static_cast<Core*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = dropped_paths(selection);
  core->drag_x = x;
  core->drag_y = y;
  // The drop is tested first and clears the enter flag too. If the enter's data was still on its
  // way, the first reply is sent as the drop, and the second finds no flag set and sends nothing.
  if (core->drag_wants_drop) {
    core->drag_wants_drop = false;
    core->drag_wants_enter = false;
    core->drag_inside = false;
    core->emit_drag("drop", &paths, true);
    // Success is TRUE and delete is FALSE, so the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  if (core->drag_wants_enter) {
    core->drag_wants_enter = false;
    core->emit_drag("enter", &paths, true);
  }
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::open(WindowOptions options) {
  if (!options.context || !options.context->assets || !options.link || !options.pool) {
    return std::unexpected("the window needs the application context, the page link and the pool");
  }
  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  // Refers to the context through Core, because `options` has been moved from.
  const AppContext& app = *core->options.context;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", core->options.data_dir.c_str(), "base-cache-directory", core->options.cache_dir.c_str(),
      nullptr);
  core->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme, the script and the message handler are set up before the view, which takes the
  // context and content manager at construction.
  webkit_web_context_register_uri_scheme(core->context, std::string(APP_SCHEME).c_str(), on_scheme_request,
                                         core.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
  g_signal_connect(core->context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The list ends with a null pointer and limits the script to the application's own pages.
  const gchar* allow[] = {"tessary://localhost/*", nullptr};
  std::string script(bridge_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The detail after "::" must equal `kHandlerName`, or messages would not reach the callback. It
  // is connected before the handler is registered, so no message can arrive unheard.
  g_signal_connect(content, "script-message-received::tessary", G_CALLBACK(on_script_message), core.get());
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName)) {
    g_object_unref(content);
    return std::unexpected("cannot register the bridge's message handler");
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      nullptr);
  // Only the variable's presence counts: a value of 0 also turns hardware acceleration off.
  if (g_getenv("TESSARY_SOFTWARE_RENDERING")) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to both objects, so the local ones are released.
  g_object_unref(content);
  g_object_unref(settings);
  webkit_web_view_set_background_color(core->view, &kBackground);
  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(core->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Waits for the commit because until then the old page is still in place and keeps its
  // listeners.
  g_signal_connect(core->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Core*>(data)->on_load_committed();
                   }),
                   core.get());
  g_signal_connect(core->view, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
                     static_cast<Core*>(data)->on_resized(area->width, area->height);
                   }),
                   core.get());

  // Files dropped on the view reach the page as drag events, never as a navigation.
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // Zero defaults leave every step to the handlers below: accepting the motion, requesting the
  // data and finishing the drop.
  gtk_drag_dest_set(GTK_WIDGET(core->view), GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(core->view, "drag-motion", G_CALLBACK(on_drag_motion), core.get());
  g_signal_connect(core->view, "drag-leave", G_CALLBACK(on_drag_leave), core.get());
  g_signal_connect(core->view, "drag-drop", G_CALLBACK(on_drag_drop), core.get());
  g_signal_connect(core->view, "drag-data-received", G_CALLBACK(on_drag_data_received), core.get());

  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(core->window, "main");
  gtk_window_set_title(GTK_WINDOW(core->window), std::string(app.product_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(core->window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(core->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_size_request(GTK_WIDGET(core->view), kMinWidth, kMinHeight);
  GtkCssProvider* css = gtk_css_provider_new();
  // #141414 is the same colour as `kBackground`, since hexadecimal 14 is 20; change both together.
  gtk_css_provider_load_from_data(css, "window#main { background-color: #141414; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(core->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The pixbuf uses the pixel memory in place, so the pixels live in a heap object that its
  // destroy callback deletes. A row is ICON_SIZE * 4 bytes, four per RGBA pixel.
  auto* icon_bytes = new IconPixels(app.icon);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_bytes->data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE,
                                             ICON_SIZE * 4,
                                             [](guchar*, gpointer d) { delete static_cast<IconPixels*>(d); }, icon_bytes);
  gtk_window_set_icon(GTK_WINDOW(core->window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
  g_signal_connect(core->window, "key-press-event", G_CALLBACK(on_key_press), core.get());
  g_signal_connect(core->window, "window-state-event", G_CALLBACK(on_window_state), core.get());
  // Runs when the user closes the window and also when the destructor destroys it. The null
  // pointer keeps the destructor from destroying a closed window again.
  g_signal_connect(core->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<Core*>(data);
                     c->closed = true;
                     c->window = nullptr;
                     if (c->options.on_closed) c->options.on_closed();
                   }),
                   core.get());

  core->install_wake();
  gtk_widget_show_all(core->window);
  // Loading starts only now, when all signals are connected.
  webkit_web_view_load_uri(core->view, core->options.start_page.c_str());
  // The constructor is private, so `std::make_unique` cannot be used.
  return std::unique_ptr<MainWindow>(new MainWindow(core));
}

// The order matters. The link is shared and may outlive the window, so its wake goes first;
// `on_closed` is cleared so that destroying the window does not call the owner back. `core_` is
// released only after this body, which keeps the handlers' raw pointers valid during the destroy.
MainWindow::~MainWindow() {
  if (!core_) return;
  core_->options.link->queue().set_wake({});
  core_->options.on_closed = nullptr;
  if (core_->window) gtk_widget_destroy(core_->window);
  if (core_->context) g_object_unref(core_->context);
}

// Null once the window has been closed.
GtkWidget* MainWindow::widget() const { return core_->window; }
WebKitWebView* MainWindow::view() const { return core_->view; }

fs::path web_data_dir() { return fs::path(g_get_user_data_dir()) / config::APP_IDENTIFIER; }

// Prefers the application's configured cache folder and falls back to the user's general one with
// the identifier added.
fs::path web_cache_dir() {
  if (auto dir = config::app_cache_dir()) return *dir;
  return fs::path(g_get_user_cache_dir()) / config::APP_IDENTIFIER;
}

}  // namespace tessary::desktop::shell
