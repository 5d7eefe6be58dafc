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
#include <condition_variable>
#include <mutex>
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
#include "state/device_name.hpp"
#include "test_support.hpp"
#include "window_harness.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::desktop;
using namespace tessary::desktop::shell;
using namespace tessary::desktop::shell::testing;

namespace {

std::string g_self;  // this program, for child runs

// The one test-only command: three channel messages from a worker thread, then the answer.
constexpr std::string_view kTestCommand = "test_three_messages";

// The window with the test command answered beside the dispatcher's.
struct TestDesktop : Desktop {
  std::atomic<int> test_calls = 0;     // calls of the test command that reached the native side
  std::promise<void> open_gate;        // holds test calls made with {wait: true}
  std::shared_future<void> gate = open_gate.get_future().share();

  explicit TestDesktop(const fs::path& data_root) : Desktop(data_root) {
    intercept = [this](PageCall& call) {
      if (call.name != kTestCommand) return false;
      test_command(std::move(call));
      return true;
    };
  }
  ~TestDesktop() {
    try {
      open_gate.set_value();
    } catch (...) {
    }
  }

  void test_command(PageCall call) {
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
};

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<TestDesktop>(root.path());
    ASSERT_TRUE(desktop->wait_loaded());
  }
  void TearDown() override { desktop.reset(); }

  test::TempDir root;
  std::unique_ptr<TestDesktop> desktop;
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
  std::string name = config::get_device_name();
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
  // The reload waits for the old page to have started (its sign-in dialog drawn): a reload while
  // the page still loads its modules can leave the web view's new page hung (seen under load).
  ASSERT_TRUE(desktop->wait_for("return !!$('.app-modal .login-form');")) << "the old page started";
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
            nlohmann::json(config::get_device_name()).dump());
}

TEST_F(ShellWindow, EveryAnswerOfTheSchemeCarriesItsContentTypeAndPolicy) {
  // Every file the page loads, an icon and a missing file, grouped by kind: each kind answers alike.
  auto answer = desktop->eval(
      "const paths = ['./index.html', './assets/close.svg', './assets/nothing-here.js',"
      "  ...[...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href)];"
      "const out = {};"
      "for (const p of paths) {"
      "  const r = await fetch(p);"
      "  const kind = r.status === 404 ? 'missing' : p.slice(p.lastIndexOf('.'));"
      "  const seen = [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options'),"
      "    r.headers.get('content-security-policy')?.includes(\"default-src 'none'\") ?? false];"
      "  out[kind] ??= [];"
      "  if (!out[kind].some((s) => JSON.stringify(s) === JSON.stringify(seen))) out[kind].push(seen);"
      "}"
      "return out;");
  using nlohmann::json;
  const json expected{
      {".html", {{200, "text/html", "nosniff", true}}},
      {".js", {{200, "text/javascript", "nosniff", true}}},
      {".css", {{200, "text/css", "nosniff", true}}},
      {".svg", {{200, "image/svg+xml", "nosniff", true}}},
      {"missing", {{404, "text/plain", "nosniff", true}}},
  };
  EXPECT_EQ(json::parse(answer, nullptr, false), expected) << answer;
}

// The stylesheet is applied: its rules are readable, and the sign-in dialog that greets a new user
// is drawn over the middle of the window with the blue primary button. Unstyled, the dialog is a
// flat column at the top left with a grey native button.
TEST_F(ShellWindow, ThePageIsDrawnWithItsStylesheet) {
  ASSERT_TRUE(desktop->wait_for("return !!$('.app-modal .login-form');")) << "the sign-in dialog opened";
  EXPECT_EQ(desktop->page("return [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0) > 200;"), "true");
  EXPECT_EQ(desktop->page("return getComputedStyle(document.documentElement).getPropertyValue('--bg-gutter').trim();"),
            "\"#141414\"");
  EXPECT_EQ(desktop->styles("body", {"background-color", "font-size"}),
            (Styles{{"background-color", "rgb(26, 26, 26)"}, {"font-size", "12px"}}));
  EXPECT_EQ(desktop->styles(".app-modal-overlay", {"position", "z-index"}), (Styles{{"position", "fixed"}, {"z-index", "600"}}));
  EXPECT_EQ(desktop->styles(".app-modal", {"width", "background-color", "border-radius"}),
            (Styles{{"width", "440px"}, {"background-color", "rgb(48, 48, 48)"}, {"border-radius", "16px"}}));
  EXPECT_EQ(desktop->page("return offCentre('.app-modal');"), "[0,0]") << "the dialog is centred";
  EXPECT_EQ(desktop->styles(".login-action", {"background-color", "border-top-color", "border-top-left-radius"}),
            (Styles{{"background-color", "rgb(45, 74, 118)"},
                    {"border-top-color", "rgb(74, 110, 165)"},
                    {"border-top-left-radius", "999px"}}));
  EXPECT_TRUE(desktop->snapshot(fs::path(TESSARY_SHOT_DIR) / "window-sign-in.png"));
}

// A stand-in file manager on the session bus, answering from a thread of its own: it holds the
// answer to ShowItems until the test releases it.
class HeldFileManager {
 public:
  HeldFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~HeldFileManager() {
    release();
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool serving() const { return state_ == State::Serving; }
  bool asked() const { return asked_; }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }
  // Answers the held call, if any.
  void release() {
    g_main_context_invoke(context_, +[](gpointer self) -> gboolean {
      auto* fm = static_cast<HeldFileManager*>(self);
      if (fm->held_) g_dbus_method_invocation_return_value(fm->held_, nullptr);
      fm->held_ = nullptr;
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  enum class State { Starting, Serving, Failed };

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = nullptr;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      bus = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          auto* fm = static_cast<HeldFileManager*>(self);
          GVariantIter* items = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(parameters, "(as&s)", &items, &startup);
          const gchar* uri = nullptr;
          {
            std::lock_guard lock(fm->mutex_);
            while (g_variant_iter_loop(items, "&s", &uri)) fm->uris_.emplace_back(uri);
          }
          g_variant_iter_free(items);
          fm->held_ = invocation;
          fm->asked_ = true;
        },
        nullptr, nullptr, {}};
    bool ok = bus && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr) != 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 granted = 0;
      if (reply) g_variant_get(reply, "(u)", &granted);
      if (reply) g_variant_unref(reply);
      ok = granted == 1;  // primary owner
    }
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::Serving : State::Failed;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<State> state_ = State::Starting;
  std::atomic<bool> asked_ = false;
  std::vector<std::string> uris_;                 // guarded by mutex_
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusMethodInvocation* held_ = nullptr;         // the server thread's only
};

// A linked workspace folder holding one file, for the opener's rule.
struct LinkedWorkspace {
  test::ScopedConfigDir config_dir;
  test::TempDir folder;
  fs::path file = folder / "notes.txt";
  LinkedWorkspace() {
    test::write_raw(file, "notes\n");
    config::WorkspacesFile registry;
    registry.workspaces["p1"] = {"Project", folder.path().string()};
    if (!registry.save(config_dir.dirs())) throw std::runtime_error("cannot link the workspace");
  }
};

TEST_F(ShellWindow, RevealWaitsForTheFileManagerWithoutHoldingTheWindow) {
  LinkedWorkspace workspace;
  HeldFileManager files;
  ASSERT_TRUE(files.serving()) << "the stand-in file manager owns its name on the session bus";
  desktop->eval("window.__revealed = 'waiting';"
                "window.__TESSARY_BRIDGE__.opener.revealItem(" + nlohmann::json(workspace.file.string()).dump() + ")"
                ".then(() => { window.__revealed = 'shown'; }, (e) => { window.__revealed = 'refused: ' + e; });"
                "return true;");
  ASSERT_TRUE(spin_until([&] { return files.asked(); }, 60000));
  // While the file manager holds its answer, the window goes on: the page reaches the native side
  // and hears back, and the reveal is still waiting.
  EXPECT_EQ(desktop->eval("return await window.__TESSARY_BRIDGE__.invoke('get_device_name', {});"),
            nlohmann::json(config::get_device_name()).dump());
  EXPECT_EQ(desktop->eval("return window.__revealed;"), "\"waiting\"");
  files.release();
  ASSERT_TRUE(desktop->wait_for("return window.__revealed !== 'waiting';"));
  EXPECT_EQ(desktop->eval("return window.__revealed;"), "\"shown\"");
  gchar* uri = g_filename_to_uri(workspace.file.c_str(), nullptr, nullptr);
  EXPECT_EQ(files.uris(), std::vector<std::string>{uri});
  g_free(uri);
}

TEST_F(ShellWindow, OpenStartsTheDefaultApplicationAndAnswersOnceItIsStarted) {
  LinkedWorkspace workspace;
  // A stand-in application, the default for the file's type in the private home, that writes down
  // what it was asked to open.
  test::TempDir app;
  fs::path opened = app / "opened";
  test::write_raw(app / "open.sh", "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + ".part && mv " +
                                       opened.string() + ".part " + opened.string() + "\n");
  fs::permissions(app / "open.sh", fs::perms::owner_all);
  GFile* file = g_file_new_for_path(workspace.file.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  ASSERT_NE(info, nullptr);
  std::string type = g_file_info_get_content_type(info);
  g_object_unref(info);
  g_object_unref(file);
  const fs::path data = g_getenv("XDG_DATA_HOME");
  const fs::path config = g_getenv("XDG_CONFIG_HOME");
  test::write_raw(data / "applications" / "tessary-test-opener.desktop",
                  "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + (app / "open.sh").string() +
                      " %f\nMimeType=" + type + ";\n");
  test::write_raw(config / "mimeapps.list", "[Default Applications]\n" + type + "=tessary-test-opener.desktop\n");

  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.opener.openPath(" +
                          nlohmann::json(workspace.file.string()).dump() + "); return 'opened'; }"
                          " catch (e) { return 'refused: ' + e; }"),
            "\"opened\"");
  ASSERT_TRUE(spin_until([&] { return fs::exists(opened); }, 60000));
  EXPECT_EQ(test::read_raw(opened), fs::canonical(workspace.file).string());
  // Outside every linked folder the worker refuses it, as before.
  EXPECT_EQ(desktop->eval("try { await window.__TESSARY_BRIDGE__.opener.revealItem('/etc/passwd');"
                          " return 'resolved'; } catch (e) { return e; }"),
            "\"Only files inside a linked workspace folder can be opened.\"");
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
  static TestDesktop* desktop = new TestDesktop(root);  // never destroyed: the process ends with the loop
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
  return run_window_tests(argc, argv);
}
