// The bridge's message handling: the page's invocations and shell operations in, and the queue's
// answers, channel messages and events delivered to the page as arguments of one fixed call.
#include "window_core.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "args.hpp"
#include "opener_rule.hpp"

namespace tessary::desktop::shell {

namespace fs = std::filesystem;
using nlohmann::json;
using Core = MainWindow::Core;

namespace {

// d, k, i and p are the keys deliver() fills in. Values travel as arguments and are not pasted
// into the script, so a payload is never parsed as code.
constexpr const char* kDeliverBody = "window.__tessaryDeliver(d, k, i, p);";
// How long a file manager on the bus may take to show an item before its folder is opened instead.
constexpr int kRevealTimeoutMs = 10000;

// A JSON string member of the message, or none.
std::optional<std::string> string_member(const std::map<std::string, std::string_view, std::less<>>& members,
                                         std::string_view key) {
  auto it = members.find(key);
  if (it == members.end()) return std::nullopt;
  try {
    // The member is still raw JSON with its quotes and escapes, so parsing is what decodes it. A
    // malformed value counts as a missing one.
    auto value = json::parse(it->second);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

// A call's argument text, with the room behind it the dispatcher's readers read past its end: a
// large request is then read where it lies instead of copied again.
std::string args_member(const std::map<std::string, std::string_view, std::less<>>& members) {
  auto it = members.find("args");
  // A call without arguments reads as an empty object, so the command's own reader decides which
  // keys it misses.
  if (it == members.end()) return "{}";
  std::string text;
  // Reserve first, then assign within that capacity: the spare bytes are what ArgMap::room_after
  // counts. Pass the string on by moving it, since a copy need not keep the extra capacity.
  text.reserve(it->second.size() + tessary::json::kReadAhead);
  text.assign(it->second);
  return text;
}

std::optional<std::uint64_t> id_member(const std::map<std::string, std::string_view, std::less<>>& members) {
  auto it = members.find("id");
  if (it == members.end()) return std::nullopt;
  try {
    auto value = json::parse(it->second);
    // Accepts whole numbers from 0 up, such as 7; -1, 7.0 and "7" all give none.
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
  // The type may be null, and a std::string must not be built from a null pointer.
  std::string type = g_file_info_get_content_type(info) ? g_file_info_get_content_type(info) : "";
  g_object_unref(info);
  // A desktop entry describes a program to start, so it is treated like a file of unknown type and
  // ends in the error below.
  GAppInfo* app = type.empty() || type == "application/x-desktop"
                      ? nullptr
                      : g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!app) {
    g_object_unref(file);
    return std::unexpected("No application is set to open this kind of file.");
  }
  // A one-node list on the stack is enough, because the launch call only reads it during the call;
  // it must not be freed with g_list_free.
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
    // This blocks for up to kRevealTimeoutMs, so call it from a worker and not from the main loop.
    // The flag keeps the bus from starting a file manager just for this; any failure falls through
    // to opening the folder.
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
  // For a file /w/a.txt this opens /w; a folder /w/sub is opened itself.
  fs::path folder = fs::is_directory(path) ? path : path.parent_path();
  return open_with_default(folder);
}

// The page's open or reveal of a path, allowed only inside a linked workspace folder.
std::expected<void, std::string> open_or_reveal(const std::string& path, bool show) {
  auto allowed = openable_path(path);
  if (!allowed) return std::unexpected(allowed.error());
  // Acts on the path openable_path returned, not on the text the page sent, so what was checked is
  // what gets opened.
  return show ? reveal(*allowed) : open_with_default(*allowed);
}

}  // namespace

// GVariant strings must be valid UTF-8, so deliver() passes its texts through here. Valid text
// comes back unchanged; otherwise invalid bytes become U+FFFD. A NUL inside the length also fails
// validation.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

void MainWindow::Core::drain() {
  // A wake-up already scheduled on the main loop can run after the window has closed.
  if (closed) return;
  auto generation = link().current().generation;
  link().queue().drain(generation, [&](const Outgoing& item) { deliver(item); });
}

void MainWindow::Core::deliver(const Outgoing& item) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "d", g_variant_new_string(valid_utf8(item.doc).c_str()));
  g_variant_builder_add(&builder, "{sv}", "k", g_variant_new_string(std::string(kind_name(item.kind)).c_str()));
  // JavaScript numbers are doubles, so the id goes out as one; whole numbers up to 2^53 arrive
  // exactly.
  g_variant_builder_add(&builder, "{sv}", "i", g_variant_new_double(static_cast<double>(item.id)));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(valid_utf8(item.payload).c_str()));
  // No callback is given, so delivery does not wait for the script or learn its outcome.
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Moves delivery onto the main loop, because items may be queued by workers and the web view may
// only be touched on the GTK thread. The weak pointer lets the queue hold this callback without
// keeping the core alive.
void MainWindow::Core::install_wake() {
  std::weak_ptr<Core> weak = weak_from_this();
  link().queue().set_wake([weak] {
    // GLib carries only a plain pointer, hence the heap copy. The destroy function frees it
    // whether the source ran or was removed first.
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

void MainWindow::Core::on_message(const std::string& text) {
  const char* uri = webkit_web_view_get_uri(view);
  // Messages count only while the view shows one of the application's own pages.
  if (!uri || !is_app_page(uri)) return;
  auto members = split_object(text);
  if (!members) return;
  auto doc = string_member(*members, "doc");
  auto id = id_member(*members);
  auto kind = string_member(*members, "kind");
  // Without doc and id no answer could be addressed, and without kind there is nothing to run, so
  // the message is dropped silently.
  if (!doc || !id || !kind) return;
  // The generation comes from the link; the page supplies only its doc.
  PageIdentity page{link().current().generation, *doc};
  link().note_doc(page.generation, page.doc);
  if (*kind == "invoke") {
    auto name = string_member(*members, "cmd");
    PageCall call{page, *id, name.value_or(""), args_member(*members)};
    // The call is built before this check because reject needs its page and id.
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
    // A plain copy will do here: shell_operation parses this text with nlohmann/json, which needs
    // no read-ahead room.
    PageCall call{page, *id, op.value_or(""), args == members->end() ? "{}" : std::string(args->second)};
    shell_operation(call);
  }
}

void MainWindow::Core::shell_operation(const PageCall& call) {
  // Only names shell_op knows get any further; the rest are rejected before their arguments are
  // parsed.
  auto op = shell_op(call.name);
  if (!op) {
    link().reject(call, "The shell operation `" + call.name + "` is not permitted.");
    return;
  }
  json args;
  try {
    args = json::parse(call.args);
  } catch (...) {
    // Malformed or non-object arguments become an empty object, so each operation falls back to
    // its own default or its own rejection for a missing key.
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
      // Closing waits for a later turn of the main loop, so this message handler returns before
      // the window starts to go away. The extra reference keeps the window object alive until the
      // source is removed.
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
      // The dialog answers the call later. Creating folders is allowed when the key is absent or
      // exactly true; false, null or "yes" turns it off.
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

// Shows the dialog and returns at once; the response handler answers the call. It holds the core
// weakly, so a window that goes away meanwhile simply leaves the call unresolved here.
void MainWindow::Core::open_folder_dialog(const PageCall& call, const std::string& title, bool create_folders) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), create_folders);
  struct Pending {
    std::weak_ptr<Core> core;
    PageCall call;
  };
  // Owned by the signal connection, whose destroy function deletes it.
  auto* pending = new Pending{weak_from_this(), call};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        std::string answer = "null";
        // Cancelling, or accepting something that has no local file name, resolves with null and
        // is not a rejection.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            answer = json_string(name);
            g_free(name);
          }
        }
        if (auto core = p->core.lock()) core->link().resolve(p->call, answer);
        // Drops the reference gtk_file_chooser_native_new returned. Keep this last: destroying the
        // dialog also releases the connection that owns p.
        g_object_unref(d);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// data is a bare Core pointer, so the signal must be disconnected before the core is destroyed.
// Values other than strings are ignored, since on_message expects JSON text.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* core = static_cast<Core*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  core->on_message(message);
}

}  // namespace tessary::desktop::shell
