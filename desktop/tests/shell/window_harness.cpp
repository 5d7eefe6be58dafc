/*
 * Drives the real application window from a test on a single thread. Script sent to the web view
 * and input events handed to GTK are both asynchronous, so waiting is done by spin_until, which
 * runs the main loop until a condition holds or time is up. On top of it, eval runs script and
 * returns JSON text, page adds the query helpers, and wait_for repeats a page question. Clicks and
 * keys are built as GDK events. GTK has to be initialised by run_window_tests before a Desktop is
 * made, and wait_loaded should succeed before the page is questioned.
 */
#include "window_harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_support.hpp"

namespace tessary::desktop::shell::testing {

namespace fs = std::filesystem;

namespace {

// These are placed before each body given to page. Lookups that find nothing give null instead of
// throwing. offCentre gives [0,0] for a centred box. rgb brings both colour notations to 0-255:
// the parts of color(...) are fractions, so 0.5 becomes 128, while rgb(...) numbers are taken as
// they are.
constexpr const char* kHelpers = R"JS(
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const css = (s, ...props) => {
  const e = $(s);
  if (!e) return null;
  const c = getComputedStyle(e);
  return Object.fromEntries(props.map((p) => [p, c.getPropertyValue(p)]));
};
const box = (s) => {
  const e = $(s);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return {x: r.x, y: r.y, w: r.width, h: r.height};
};
const byText = (s, text) => $$(s).find((e) => e.textContent.trim() === text) ?? null;
const offCentre = (s) => {
  const b = box(s);
  return b && [Math.round(b.x + b.w / 2 - innerWidth / 2), Math.round(b.y + b.h / 2 - innerHeight / 2)];
};
const rgb = (text) => {
  const n = text.match(/[\d.]+/g).map(Number);
  return (text.startsWith('color(') ? n.slice(0, 3).map((v) => v * 255) : n.slice(0, 3)).map(Math.round);
};
)JS";

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Callbacks of the window run inside this loop, which means a condition may depend on them
// without locking.
bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps the iteration from blocking; otherwise the deadline would go unchecked while no
    // event arrives. The short sleep below avoids a busy loop when idle.
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int run_window_tests(int argc, char** argv) {
  // Static, so the folder lasts beyond the tests while the variables below point into it. They are
  // set before GTK starts because its libraries read such folders once and remember them.
  static test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / ".local/share").c_str(), 1);
  ::setenv("TESSARY_CONFIG_DIR", (home.path() / "tessary-config").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

// The callbacks and the signal below keep this object's address, so a Desktop has to stay where it
// was built.
Desktop::Desktop(const fs::path& data_root) {
  WindowOptions options;
  options.context = &context;
  options.link = link;
  options.data_dir = data_root / "data";
  options.cache_dir = data_root / "cache";
  options.pool = &pool;
  options.on_invoke = [this](PageCall call) {
    // A test's intercept sees the call first. Returning true means it has taken the call, which
    // then does not reach the host.
    if (intercept && intercept(call)) return;
    host.handle(std::move(call));
  };
  options.on_closed = [this] { closed = true; };
  auto opened = MainWindow::open(std::move(options));
  // Throwing here means no Desktop exists without a window, so the other methods use it unchecked.
  if (!opened) throw std::runtime_error(opened.error());
  window = std::move(*opened);
  g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Desktop*>(d)->loads;
                   }),
                   this);
}

// `before` is the number of loads already seen: pass the current count to wait for a reload. A
// finished load alone is not enough, so the second wait asks until the bridge object is there.
bool Desktop::wait_loaded(int before) {
  if (!spin_until([&] { return loads > before; }, 60000)) return false;
  return spin_until([&] { return eval("return typeof window.__TESSARY_BRIDGE__;") == "\"object\""; });
}

// The body is that of an async function, so it needs a return and may await. The answer is JSON
// text: a string keeps its quotes, as in "\"object\"". The other outcomes are plain words:
// "undefined", "ERROR: " with the message, or "TIMEOUT".
std::string Desktop::eval(const std::string& body) {
  struct Result {
    bool done = false;
    std::string json;
  };
  // Owned by the callback too: a call that outlives its wait must not write into a gone frame.
  auto result = std::make_shared<Result>();
  webkit_web_view_call_async_javascript_function(
      view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes over the heap copy of the shared pointer passed as user data, so the callback's
        // share is released on success and on error.
        std::unique_ptr<std::shared_ptr<Result>> holder(static_cast<std::shared_ptr<Result>*>(data));
        Result& r = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          r.json = std::string("ERROR: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          if (jsc_value_is_undefined(value)) {
            r.json = "undefined";
          } else {
            gchar* text = jsc_value_to_json(value, 0);
            r.json = text ? text : "null";
            g_free(text);
          }
          g_object_unref(value);
        }
        r.done = true;
      },
      new std::shared_ptr<Result>(result));
  if (!spin_until([&] { return result->done; })) return "TIMEOUT";
  return result->json;
}

std::string Desktop::page(const std::string& body) { return eval(kHelpers + body); }

Styles Desktop::styles(const std::string& selector, const std::vector<std::string>& properties) {
  // Values read mid-transition (a hover just left) are neither end: wait for the transitions to end.
  auto answer = page(
      "await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition)"
      "  .map((a) => a.finished.catch(() => {})));"
      "return css(" + nlohmann::json(selector).dump() + ", ..." + nlohmann::json(properties).dump() + ");");
  // Parsing without exceptions turns "TIMEOUT" or an error text into a non-object. Like a selector
  // that matches nothing, it gives an empty map, on which a caller's at() throws.
  auto values = nlohmann::json::parse(answer, nullptr, false);
  Styles out;
  if (!values.is_object()) return out;
  for (const auto& [name, value] : values.items()) out[name] = value.is_string() ? value.get<std::string>() : value.dump();
  return out;
}

// Only the exact answer "true" ends the wait, so script errors and null simply lead to another
// try. The limit is checked between questions, and one slow answer can exceed it.
bool Desktop::wait_for(const std::string& body, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (page(body) != "true") {
    if (std::chrono::steady_clock::now() > end) return false;
    // The condition never holds on purpose: this runs the main loop for 50 ms so the page can move
    // on before the next question.
    spin_until([] { return false; }, 50);
  }
  return true;
}

namespace {

// Hands GTK an input event as the display server's would arrive: the same path into the web view as
// a user's.
void put_event(GdkEvent* event, GdkWindow* window, GdkDevice* device) {
  // The event owns a reference to its window, which gdk_event_free gives back.
  event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = FALSE;
  gdk_event_set_device(event, device);
  if (event->type == GDK_MOTION_NOTIFY) {
    // Queued, a motion waits for the next frame, which an idle window never draws.
    gtk_main_do_event(event);
  } else {
    gdk_event_put(event);
  }
  // Freeing is right on both paths: gtk_main_do_event has finished with the event, and
  // gdk_event_put queued a copy.
  gdk_event_free(event);
}

void put_key(GtkWidget* toplevel, guint keyval, GdkEventType type) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkEvent* event = gdk_event_new(type);
  event->key.keyval = keyval;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The first key that produces the symbol is used. Level 1 is the shifted one, so on a common
  // layout "A" is sent as the A key with Shift held. If no key matches, the event carries just the
  // symbol.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    if (keys[0].level == 1) event->key.state = GDK_SHIFT_MASK;
  }
  g_free(keys);
  gunichar c = gdk_keyval_to_unicode(keyval);
  if (c != 0) {
    // g_unichar_to_utf8 writes no terminator, so the zero fill supplies it; a character takes at
    // most 6 of the 8 bytes.
    gchar text[8] = {};
    g_unichar_to_utf8(c, text);
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(strlen(text));
  } else {
    // Even an empty string is allocated, because gdk_event_free releases it.
    event->key.string = g_strdup("");
  }
  put_event(event, window, gdk_seat_get_keyboard(seat));
}

}  // namespace

// Aims at the centre of the element after scrolling it into view: a box at x 100, y 20, 40 wide
// and 10 high is clicked at [120, 25]. A missing element answers null, which is no array, and
// gives false without a click.
bool Desktop::click(const std::string& element) {
  auto answer = page("const e = " + element + "; if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                     " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  auto point = nlohmann::json::parse(answer, nullptr, false);
  if (!point.is_array() || point.size() != 2) return false;
  click_at(point[0].get<double>(), point[1].get<double>());
  return true;
}

void Desktop::click_at(double x, double y) {
  // The pointer moves first so that the page has its hover state and target in place before the
  // press.
  pointer(GDK_MOTION_NOTIFY, x, y);
  pointer(GDK_BUTTON_PRESS, x, y);
  pointer(GDK_BUTTON_RELEASE, x, y);
}

void Desktop::move_to(double x, double y) { pointer(GDK_MOTION_NOTIFY, x, y); }

void Desktop::pointer(int kind, double x, double y) {
  auto type = static_cast<GdkEventType>(kind);
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view()));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
  GdkEvent* event = gdk_event_new(type);
  // The view drops a motion that is not later than the last one it saw.
  const auto time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.x = x;
    event->motion.y = y;
    event->motion.time = time;
  } else {
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.time = time;
    // An event's state describes the moment just before it, so the release still reports button 1
    // as held.
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
  }
  put_event(event, target, gdk_seat_get_pointer(seat));
}

// Works byte by byte, taking each as a character of its own, so the text has to be ASCII. Events
// are only queued here; callers wait for the field's value afterwards.
void Desktop::type(const std::string& text) {
  for (char c : text) {
    guint key = gdk_unicode_to_keyval(static_cast<unsigned char>(c));
    put_key(window->widget(), key, GDK_KEY_PRESS);
    put_key(window->widget(), key, GDK_KEY_RELEASE);
  }
}

// The name is GDK's own for the key, such as "Return" or "Escape".
void Desktop::press(const char* key_name) {
  guint key = gdk_keyval_from_name(key_name);
  put_key(window->widget(), key, GDK_KEY_PRESS);
  put_key(window->widget(), key, GDK_KEY_RELEASE);
}

bool Desktop::snapshot(const fs::path& png) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  // Shared with the callback for the same reason as in eval: the picture may arrive after the wait
  // has ended.
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
        (*holder)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        (*holder)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!spin_until([&] { return shot->done; }) || !shot->surface) return false;
  std::error_code ec;
  // The error code is not examined, since a folder that could not be made shows up as a failed
  // write on the next line.
  fs::create_directories(png.parent_path(), ec);
  bool written = cairo_surface_write_to_png(shot->surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot->surface);
  return written;
}

}  // namespace tessary::desktop::shell::testing
