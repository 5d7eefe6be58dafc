#include "window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "args.hpp"
#include "opener_rule.hpp"
#include "state/config.hpp"

namespace tessary::desktop::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr GdkRGBA kBackground{20.0 / 255.0, 20.0 / 255.0, 20.0 / 255.0, 1.0};
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 940;
constexpr int kMinHeight = 600;
constexpr const char* kHandlerName = "tessary";
constexpr const char* kDeliverBody = "window.__tessaryDeliver(d, k, i, p);";
// How long a file manager on the bus may take to show an item before its folder is opened instead.
constexpr int kRevealTimeoutMs = 10000;

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// A JSON string member of the message, or none.
std::optional<std::string> string_member(const std::map<std::string, std::string_view, std::less<>>& members,
                                         std::string_view key) {
  auto it = members.find(key);
  if (it == members.end()) return std::nullopt;
  try {
    auto value = json::parse(it->second);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> id_member(const std::map<std::string, std::string_view, std::less<>>& members) {
  auto it = members.find("id");
  if (it == members.end()) return std::nullopt;
  try {
    auto value = json::parse(it->second);
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
  } catch (...) {
    return std::nullopt;
  }
}

// Opens the file with the application registered for its type; the file itself never runs.
std::expected<void, std::string> open_with_default(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, &error);
  if (!info) {
    std::string text = error ? error->message : "cannot read the file";
    g_clear_error(&error);
    g_object_unref(file);
    return std::unexpected(text);
  }
  std::string type = g_file_info_get_content_type(info) ? g_file_info_get_content_type(info) : "";
  g_object_unref(info);
  GAppInfo* app = type.empty() || type == "application/x-desktop"
                      ? nullptr
                      : g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!app) {
    g_object_unref(file);
    return std::unexpected("No application is set to open this kind of file.");
  }
  GList files{file, nullptr, nullptr};
  gboolean ok = g_app_info_launch(app, &files, nullptr, &error);
  g_object_unref(app);
  g_object_unref(file);
  if (!ok) {
    std::string text = error ? error->message : "cannot start the application";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

// Asks the file manager to show the item; without one on the session bus, opens its folder.
std::expected<void, std::string> reveal(const fs::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRevealTimeoutMs,
        nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  g_clear_error(&error);
  fs::path folder = fs::is_directory(path) ? path : path.parent_path();
  return open_with_default(folder);
}

// The page's open or reveal of a path, allowed only inside a linked workspace folder.
std::expected<void, std::string> open_or_reveal(const std::string& path, bool show) {
  auto allowed = openable_path(path);
  if (!allowed) return std::unexpected(allowed.error());
  return show ? reveal(*allowed) : open_with_default(*allowed);
}

}  // namespace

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

  // ---- outgoing --------------------------------------------------------------------------------

  void drain() {
    if (closed) return;
    auto generation = link().current().generation;
    link().queue().drain(generation, [&](const Outgoing& item) { deliver(item); });
  }

  void deliver(const Outgoing& item) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "d", g_variant_new_string(valid_utf8(item.doc).c_str()));
    g_variant_builder_add(&builder, "{sv}", "k", g_variant_new_string(std::string(kind_name(item.kind)).c_str()));
    g_variant_builder_add(&builder, "{sv}", "i", g_variant_new_double(static_cast<double>(item.id)));
    g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(valid_utf8(item.payload).c_str()));
    webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  void install_wake() {
    std::weak_ptr<Core> weak = weak_from_this();
    link().queue().set_wake([weak] {
      auto* holder = new std::weak_ptr<Core>(weak);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->drain();
            return G_SOURCE_REMOVE;
          },
          holder, [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
    });
  }

  // ---- incoming --------------------------------------------------------------------------------

  void on_message(const std::string& text) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_page(uri)) return;
    auto members = split_object(text);
    if (!members) return;
    auto doc = string_member(*members, "doc");
    auto id = id_member(*members);
    auto kind = string_member(*members, "kind");
    if (!doc || !id || !kind) return;
    PageIdentity page{link().current().generation, *doc};
    link().note_doc(page.generation, page.doc);
    if (*kind == "invoke") {
      auto name = string_member(*members, "cmd");
      auto args = members->find("args");
      PageCall call{page, *id, name.value_or(""), args == members->end() ? "{}" : std::string(args->second)};
      if (!name) {
        link().reject(call, "A command call needs a command name.");
        return;
      }
      if (options.on_invoke) options.on_invoke(std::move(call));
      return;
    }
    if (*kind == "shell") {
      auto op = string_member(*members, "op");
      auto args = members->find("args");
      PageCall call{page, *id, op.value_or(""), args == members->end() ? "{}" : std::string(args->second)};
      shell_operation(call);
    }
  }

  void shell_operation(const PageCall& call) {
    auto op = shell_op(call.name);
    if (!op) {
      link().reject(call, "The shell operation `" + call.name + "` is not permitted.");
      return;
    }
    json args;
    try {
      args = json::parse(call.args);
    } catch (...) {
      args = json::object();
    }
    if (!args.is_object()) args = json::object();
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    switch (*op) {
      case ShellOp::Minimize:
        gtk_window_iconify(GTK_WINDOW(window));
        link().resolve(call, "null");
        return;
      case ShellOp::ToggleMaximize:
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
          gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
          gtk_window_maximize(GTK_WINDOW(window));
        }
        link().resolve(call, "null");
        return;
      case ShellOp::Close:
        link().resolve(call, "null");
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              gtk_window_close(GTK_WINDOW(data));
              return G_SOURCE_REMOVE;
            },
            g_object_ref(window), g_object_unref);
        return;
      case ShellOp::IsMaximized:
        link().resolve(call, gtk_window_is_maximized(GTK_WINDOW(window)) ? "true" : "false");
        return;
      case ShellOp::Listen: {
        auto event = text_arg("event");
        if (!event || !is_listenable_event(*event)) {
          link().reject(call, "The event `" + event.value_or("") + "` cannot be listened to.");
          return;
        }
        listening.insert(*event);
        link().resolve(call, "null");
        return;
      }
      case ShellOp::OpenFolder:
        open_folder_dialog(call, text_arg("title").value_or("Choose Folder"),
                           !args.contains("canCreateDirectories") || args["canCreateDirectories"] == true);
        return;
      case ShellOp::OpenPath:
      case ShellOp::RevealItem: {
        auto path = text_arg("path");
        if (!path) {
          link().reject(call, "A path is required.");
          return;
        }
        // Reading the workspace registry, asking the file manager and starting an application may
        // each take a while: a worker does it and answers through the page's queue.
        options.pool->submit([link = options.link, call, path = std::move(*path), show = *op == ShellOp::RevealItem] {
          auto result = open_or_reveal(path, show);
          if (!result) {
            link->reject(call, result.error());
          } else {
            link->resolve(call, "null");
          }
        });
        return;
      }
    }
  }

  void open_folder_dialog(const PageCall& call, const std::string& title, bool create_folders) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), create_folders);
    struct Pending {
      std::weak_ptr<Core> core;
      PageCall call;
    };
    auto* pending = new Pending{weak_from_this(), call};
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          std::string answer = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              answer = json_string(name);
              g_free(name);
            }
          }
          if (auto core = p->core.lock()) core->link().resolve(p->call, answer);
          g_object_unref(d);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // ---- events ----------------------------------------------------------------------------------

  void emit(const char* name, const nlohmann::ordered_json& payload) {
    if (!listening.contains(name)) return;
    link().event(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void on_resized(int width, int height) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    width *= scale;
    height *= scale;
    if (width == last_width && height == last_height) return;
    last_width = width;
    last_height = height;
    emit("resized", nlohmann::ordered_json{{"width", width}, {"height", height}});
  }

  void emit_drag(const char* type, const std::vector<std::string>* paths, bool position) {
    nlohmann::ordered_json payload{{"type", type}};
    if (paths) payload["paths"] = *paths;
    if (position) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
      payload["x"] = drag_x * scale;
      payload["y"] = drag_y * scale;
    }
    emit("drag", payload);
  }

  void on_load_committed() {
    link().begin_load();
    listening.clear();
    drag_inside = drag_wants_enter = drag_wants_drop = leave_pending = false;
  }
};

namespace {

using Core = MainWindow::Core;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri && path && is_app_page(uri)) asset = core->options.context->assets->find(path);
  std::string body;
  int status = 404;
  std::string type = "text/plain";
  if (asset) {
    auto bytes = AssetTable::read(*asset);
    if (bytes) {
      body = std::move(*bytes);
      status = 200;
      type = asset->content_type;
    } else {
      status = 500;
    }
  }
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                              [](gpointer d) { delete static_cast<std::string*>(d); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : (status == 404 ? "Not Found" : "Internal Error"));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The header map replaces every header of the answer, the content type too: without it here,
  // WebKit refuses the stylesheet and scripts under nosniff.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      // Only the application's own page, shown (never downloaded), and no sub-frames.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) && uri && is_app_page(uri) &&
          webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* core = static_cast<Core*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  core->on_message(message);
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* core = static_cast<Core*>(data);
  guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == GDK_CONTROL_MASK && (key == GDK_KEY_q || key == GDK_KEY_w)) {
    gtk_window_close(GTK_WINDOW(window));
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

void request_drag_data(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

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
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* core = static_cast<Core*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  core->leave_pending = true;
  std::weak_ptr<Core> weak = core->weak_from_this();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        if (auto c = static_cast<std::weak_ptr<Core>*>(d)->lock(); c && c->leave_pending) {
          c->leave_pending = false;
          c->drag_inside = false;
          c->emit_drag("leave", nullptr, false);
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Core>(weak), [](gpointer d) { delete static_cast<std::weak_ptr<Core>*>(d); });
}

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
  if (core->drag_wants_drop) {
    core->drag_wants_drop = false;
    core->drag_wants_enter = false;
    core->drag_inside = false;
    core->emit_drag("drop", &paths, true);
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
  const AppContext& app = *core->options.context;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", core->options.data_dir.c_str(), "base-cache-directory", core->options.cache_dir.c_str(),
      nullptr);
  core->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(core->context, std::string(APP_SCHEME).c_str(), on_scheme_request,
                                         core.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
  g_signal_connect(core->context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"tessary://localhost/*", nullptr};
  std::string script(bridge_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-received::tessary", G_CALLBACK(on_script_message), core.get());
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName)) {
    g_object_unref(content);
    return std::unexpected("cannot register the bridge's message handler");
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      nullptr);
  if (g_getenv("TESSARY_SOFTWARE_RENDERING")) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  webkit_web_view_set_background_color(core->view, &kBackground);
  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(core->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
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
  gtk_css_provider_load_from_data(css, "window#main { background-color: #141414; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(core->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto* icon_bytes = new IconPixels(app.icon);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_bytes->data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE,
                                             ICON_SIZE * 4,
                                             [](guchar*, gpointer d) { delete static_cast<IconPixels*>(d); }, icon_bytes);
  gtk_window_set_icon(GTK_WINDOW(core->window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
  g_signal_connect(core->window, "key-press-event", G_CALLBACK(on_key_press), core.get());
  g_signal_connect(core->window, "window-state-event", G_CALLBACK(on_window_state), core.get());
  g_signal_connect(core->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<Core*>(data);
                     c->closed = true;
                     c->window = nullptr;
                     if (c->options.on_closed) c->options.on_closed();
                   }),
                   core.get());

  core->install_wake();
  gtk_widget_show_all(core->window);
  webkit_web_view_load_uri(core->view, core->options.start_page.c_str());
  return std::unique_ptr<MainWindow>(new MainWindow(core));
}

MainWindow::~MainWindow() {
  if (!core_) return;
  core_->options.link->queue().set_wake({});
  core_->options.on_closed = nullptr;
  if (core_->window) gtk_widget_destroy(core_->window);
  if (core_->context) g_object_unref(core_->context);
}

GtkWidget* MainWindow::widget() const { return core_->window; }
WebKitWebView* MainWindow::view() const { return core_->view; }

fs::path web_data_dir() { return fs::path(g_get_user_data_dir()) / config::APP_IDENTIFIER; }

fs::path web_cache_dir() {
  if (auto dir = config::app_cache_dir()) return *dir;
  return fs::path(g_get_user_cache_dir()) / config::APP_IDENTIFIER;
}

}  // namespace tessary::desktop::shell
