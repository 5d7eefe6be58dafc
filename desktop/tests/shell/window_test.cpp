// Window `main` with the real page, the real bridge and the real dispatcher, under a virtual
// display. The page is probed through the web view's script calls; the window through GTK.
//
// Some scenarios need a process of their own (a restart, the end of the process): the test
// program then runs itself with "--child <scenario> <folder>".
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>
#include <thread>

#include "args.hpp"
#include "dispatch.hpp"
#include "host.hpp"
#include "pool.hpp"
#include "request.hpp"
#include "startup.hpp"
#include "test_support.hpp"
#include "window.hpp"
#include "workspace.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::desktop;
using namespace tessary::desktop::shell;

namespace {

std::string g_self;  // this program, for child runs

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The one test-only command: three channel messages from a worker thread, then the answer.
constexpr std::string_view kTestCommand = "test_three_messages";

struct Desktop {
  AppContext context = build_app_context(embedded_assets());
  hashcache::SharedHashCache cache;
  CommandPool pool;
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
  DesktopHost host{link, cache, pool};
  std::unique_ptr<MainWindow> window;
  bool closed = false;
  int loads = 0;                       // finished loads
  std::atomic<int> test_calls = 0;     // calls of the test command that reached the native side
  std::promise<void> open_gate;        // holds test calls made with {wait: true}
  std::shared_future<void> gate = open_gate.get_future().share();

  explicit Desktop(const fs::path& data_root) {
    WindowOptions options;
    options.context = &context;
    options.link = link;
    options.data_dir = data_root / "data";
    options.cache_dir = data_root / "cache";
    options.on_invoke = [this](PageCall call) { invoke(std::move(call)); };
    options.on_closed = [this] { closed = true; };
    auto opened = MainWindow::open(std::move(options));
    if (!opened) throw std::runtime_error(opened.error());
    window = std::move(*opened);
    g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Desktop*>(d)->loads;
                     }),
                     this);
  }
  ~Desktop() {
    try {
      open_gate.set_value();
    } catch (...) {
    }
  }

  void invoke(PageCall call) {
    if (call.name != kTestCommand) {
      host.handle(std::move(call));
      return;
    }
    auto responder = host.responder_for(call);
    std::shared_ptr<Channel> channel;
    std::optional<bool> wait;
    auto args = ArgMap::parse(call.args);
    ArgReader reader(call.name, args);
    reader.channel("onProgress", host, channel).opt_bool("wait", wait);
    if (!reader) {
      responder->answer(reader.rejection());
      return;
    }
    ++test_calls;
    std::thread([channel, responder = std::move(responder), gate = wait.value_or(false) ? gate : std::shared_future<void>{}]() mutable {
      if (gate.valid()) gate.wait();
      for (int i = 1; i <= 3; ++i) channel->send("{\"n\":" + std::to_string(i) + "}");
      responder->answer(Answer::resolve("\"done\""));
    }).detach();
  }

  WebKitWebView* view() const { return window->view(); }

  // Waits for the load after `before` finished loads, and for its bridge. A reload replaces the web
  // process, which on a loaded runner can take well over the usual wait.
  bool wait_loaded(int before = 0) {
    if (!spin_until([&] { return loads > before; }, 60000)) return false;
    return spin_until([&] { return eval("return typeof window.__TESSARY_BRIDGE__;") == "\"object\""; });
  }

  // Runs an async function body in the page and answers its result as JSON text.
  std::string eval(const std::string& body) {
    struct Result {
      bool done = false;
      std::string json;
    } result;
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            r->json = std::string("ERROR: ") + (error ? error->message : "?");
            g_clear_error(&error);
          } else {
            if (jsc_value_is_undefined(value)) {
              r->json = "undefined";
            } else {
              gchar* text = jsc_value_to_json(value, 0);
              r->json = text ? text : "null";
              g_free(text);
            }
            g_object_unref(value);
          }
          r->done = true;
        },
        &result);
    if (!spin_until([&] { return result.done; })) return "TIMEOUT";
    return result.json;
  }
};

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<Desktop>(root.path());
    ASSERT_TRUE(desktop->wait_loaded());
  }
  void TearDown() override { desktop.reset(); }

  test::TempDir root;
  std::unique_ptr<Desktop> desktop;
};

// Runs this program as a child scenario; answers its exit status and standard error.
struct ChildResult {
  int status = -1;
  std::string err;
};

ChildResult run_child(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides = {},
                      const std::vector<std::string>& env_removed = {}) {
  test::TempDir out;
  fs::path err_file = out / "stderr";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool removed = false;
    for (const auto& name : env_removed) removed = removed || entry.starts_with(name + "=");
    for (const auto& over : env_overrides) removed = removed || entry.starts_with(over.substr(0, over.find('=') + 1));
    if (!removed) env.push_back(entry);
  }
  for (const auto& over : env_overrides) env.push_back(over);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ChildResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = test::read_raw(err_file);
  return result;
}

}  // namespace

TEST_F(ShellWindow, OpensAt1280x800TitledTessaryAndNeverBelow940x600) {
  GtkWidget* window = desktop->window->widget();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Tessary");
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(desktop->view())) == 1280; }));
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(desktop->view())), 1280);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(desktop->view())), 800);
  EXPECT_EQ(desktop->eval("return [window.innerWidth, window.innerHeight];"), "[1280,800]");
  EXPECT_EQ(desktop->eval("return document.title;"), "\"Tessary\"");

  gtk_window_resize(GTK_WINDOW(window), 500, 300);
  spin_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(desktop->view())) < 1280; }, 1500);
  EXPECT_GE(gtk_widget_get_allocated_width(GTK_WIDGET(desktop->view())), 940);
  EXPECT_GE(gtk_widget_get_allocated_height(GTK_WIDGET(desktop->view())), 600);
}

TEST_F(ShellWindow, BridgeIsFrozenAndReachesTheDispatcher) {
  EXPECT_EQ(desktop->eval("const b = window.__TESSARY_BRIDGE__;"
                          "return [Object.isFrozen(b), b.platform, delete window.__TESSARY_BRIDGE__,"
                          " typeof window.__TESSARY_BRIDGE__];"),
            "[true,\"linux\",false,\"object\"]");
  std::string name = workspace::get_device_name();
  EXPECT_EQ(desktop->eval("return await window.__TESSARY_BRIDGE__.invoke('get_device_name', {});"),
            nlohmann::json(name).dump());
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.invoke('no_such_command', {}); return 'resolved'; }"
                          " catch (e) { return e; }"),
            nlohmann::json(not_found_text("no_such_command")).dump());
  // A missing argument is the dispatcher's rejection, carried as text.
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.invoke('load_secret', {}); return 'resolved'; }"
                          " catch (e) { return typeof e; }"),
            "\"string\"");
}

TEST_F(ShellWindow, ShellOperationsOutsideTheAllowListAreRefused) {
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.shell('window.setTitle', {title: 'x'});"
                          " return 'resolved'; } catch (e) { return e; }"),
            "\"The shell operation `window.setTitle` is not permitted.\"");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(desktop->window->widget())), "Tessary");
  EXPECT_EQ(desktop->eval("return await window.__TESSARY_BRIDGE__.window.isMaximized();"), "false");
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.opener.openPath('/etc/passwd');"
                          " return 'resolved'; } catch (e) { return e; }"),
            "\"Only files inside a linked workspace folder can be opened.\"");
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.listen('keydown', () => {});"
                          " return 'resolved'; } catch (e) { return e; }"),
            "\"The event `keydown` cannot be listened to.\"");
}

TEST_F(ShellWindow, ChannelMessagesPrecedeTheAnswer) {
  EXPECT_EQ(desktop->eval("const b = window.__TESSARY_BRIDGE__; const seen = [];"
                          "const ch = new b.Channel((m) => seen.push(m.n));"
                          "const answer = await b.invoke('test_three_messages', {onProgress: ch});"
                          "seen.push(answer); return seen;"),
            "[1,2,3,\"done\"]");
}

TEST_F(ShellWindow, ResizeEventsReachListeners) {
  desktop->eval("window.__sizes = []; await window.__TESSARY_BRIDGE__.listen('resized', (s) => window.__sizes.push(s));"
                "return true;");
  gtk_window_resize(GTK_WINDOW(desktop->window->widget()), 1000, 700);
  ASSERT_TRUE(spin_until([&] { return desktop->eval("return window.__sizes.length;") != "0"; }, 5000));
  EXPECT_EQ(desktop->eval("const s = window.__sizes.at(-1); return [s.width, s.height];"), "[1000,700]");
}

TEST_F(ShellWindow, ForeignNavigationNewWindowsAndInlineScriptsAreRefused) {
  desktop->eval("location.href = 'https://example.com/'; return true;");
  spin_until([] { return false; }, 300);
  EXPECT_STREQ(webkit_web_view_get_uri(desktop->view()), "tessary://localhost/index.html");
  EXPECT_EQ(desktop->eval("return window.open('tessary://localhost/index.html') === null;"), "true");
  EXPECT_EQ(desktop->eval("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                          "document.body.append(s); await new Promise(r => setTimeout(r, 50));"
                          "return typeof window.__inline;"),
            "\"undefined\"");
  EXPECT_EQ(desktop->eval("try { await fetch('https://127.0.0.1:9/'); return 'fetched'; } catch (e) { return 'refused'; }"),
            "\"refused\"");
  EXPECT_EQ(desktop->eval("const r = await fetch('./assets/nothing-here.js'); return r.status;"), "404");
  EXPECT_EQ(desktop->eval("return window.__TESSARY_BRIDGE__ !== undefined && location.origin;"),
            "\"tessary://localhost\"");
  EXPECT_EQ(desktop->eval("return typeof crypto.randomUUID();"), "\"string\"");
}

TEST_F(ShellWindow, AReloadDropsTheOldPagesTraffic) {
  // A call of the old page is held until the new page has made the same call (same call id).
  desktop->eval("const b = window.__TESSARY_BRIDGE__;"
                "b.invoke('test_three_messages', {onProgress: new b.Channel(() => {}), wait: true}); return true;");
  ASSERT_TRUE(spin_until([&] { return desktop->test_calls == 1; }));
  int loads = desktop->loads;
  desktop->eval("location.reload(); return true;");
  ASSERT_TRUE(desktop->wait_loaded(loads));
  desktop->eval("const b = window.__TESSARY_BRIDGE__; window.__got = [];"
                "window.__answer = b.invoke('test_three_messages',"
                " {onProgress: new b.Channel((m) => window.__got.push(m.n)), wait: true}); return true;");
  ASSERT_TRUE(spin_until([&] { return desktop->test_calls == 2; }));
  desktop->open_gate.set_value();
  EXPECT_EQ(desktop->eval("const answer = await window.__answer;"
                          "await new Promise((r) => setTimeout(r, 100)); return [...window.__got, answer];"),
            "[1,2,3,\"done\"]");
  EXPECT_EQ(desktop->eval("return await window.__TESSARY_BRIDGE__.invoke('get_device_name', {});"),
            nlohmann::json(workspace::get_device_name()).dump());
}

TEST_F(ShellWindow, SnapshotIsDarkAndNotBlank) {
  ASSERT_TRUE(spin_until([&] { return desktop->eval("return document.getElementById('root').childElementCount > 0;") == "true"; }))
      << "the page mounted";
  spin_until([] { return false; }, 300);  // let the page paint
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      desktop->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  cairo_surface_flush(shot.surface);
  int width = cairo_image_surface_get_width(shot.surface);
  int height = cairo_image_surface_get_height(shot.surface);
  int stride = cairo_image_surface_get_stride(shot.surface);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  ASSERT_GT(width, 0);
  std::size_t dark = 0, other = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      if ((pixel & 0xffffff) == 0x141414) {
        ++dark;
      } else {
        ++other;
      }
    }
  }
  cairo_surface_destroy(shot.surface);
  EXPECT_GT(dark, static_cast<std::size_t>(width) * height / 4) << "the page's background is #141414";
  EXPECT_GT(other, 100u) << "the page drew something";
}

TEST(ShellProcess, ALocalStorageKeySurvivesARestart) {
  test::TempDir root;
  auto set = run_child({g_self, "--child", "set-key", root.path().string()});
  ASSERT_EQ(set.status, 0) << set.err;
  auto get = run_child({g_self, "--child", "get-key", root.path().string()});
  EXPECT_EQ(get.status, 0) << get.err;
}

TEST(ShellProcess, ClosingTheWindowEndsTheProcessWithZeroAndTouchesNoConfiguration) {
  test::TempDir root;
  fs::create_directories(root / "config");
  test::write_raw(root / "config" / "keep.json", "{}");
  auto result = run_child({g_self, "--child", "close", root.path().string()},
                          {"TESSARY_CONFIG_DIR=" + (root / "config").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test::list_dir(root / "config"), std::vector<std::string>{"keep.json"});
  EXPECT_EQ(test::read_raw(root / "config" / "keep.json"), "{}");
}

TEST(ShellProcess, WithoutADisplayOneLineOnStandardErrorAndStatus101) {
  auto result = run_child({TESSARY_DESKTOP_PROGRAM}, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(result.status, 101);
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_TRUE(result.err.starts_with("tessary-desktop: ")) << result.err;
}

// ---- child scenarios --------------------------------------------------------------------------

namespace {

int child(const std::string& scenario, const fs::path& root) {
  static Desktop* desktop = new Desktop(root);  // never destroyed: the process ends with the loop
  if (!desktop->wait_loaded()) return 10;
  if (scenario == "set-key") {
    if (desktop->eval("localStorage.setItem('tsy-settings-v1', '{\"kept\":true}'); return true;") != "true") return 12;
    desktop->eval("return await window.__TESSARY_BRIDGE__.window.close();");
  } else if (scenario == "get-key") {
    if (desktop->eval("return localStorage.getItem('tsy-settings-v1');") != "\"{\\\"kept\\\":true}\"") return 13;
    desktop->eval("return await window.__TESSARY_BRIDGE__.window.close();");
  } else if (scenario == "close") {
    desktop->eval("return await window.__TESSARY_BRIDGE__.window.close();");
  } else {
    return 2;
  }
  if (!spin_until([&] { return desktop->closed; })) return 14;
  end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc == 4 && std::string(argv[1]) == "--child") {
    if (!gtk_init_check(nullptr, nullptr)) return 20;
    return child(argv[2], argv[3]);
  }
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
