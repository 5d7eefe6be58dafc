// Desktop start-up and asset table figures.
//
// Start-up: from starting the process to the first frame after the page has mounted, median of 5
// runs, against a minimal WebKitGTK program that loads one static page from a custom scheme. Both
// are probed the same way. Run under a display (bench/run-shell.sh uses a virtual one).
//
// Asset table: entries, distinct contents, raw and stored bytes of the table built into the
// program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host.hpp"
#include "pool.hpp"
#include "startup.hpp"
#include "window.hpp"

using namespace tessary::desktop;

namespace {

// Drives the default GLib main context on the calling thread, because GTK and WebKit callbacks run
// only while it iterates. The condition is tested before the deadline, so a result delivered by
// the last iteration still counts as success.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Makes the asynchronous script call look synchronous: the callback fills a stack-held Result
// while spin_until runs the main loop. The body is treated as an async function body, so it needs
// a return statement and may use await.
std::string eval(WebKitWebView* view, const char* body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        // No error is collected, so a script failure shows up only as a null value. The text then
        // stays empty, which the polling caller treats like any answer other than "true".
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          r->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        // Set on failure too, otherwise a script error would keep the loop spinning until its
        // timeout.
        r->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.text;
}

// Waits until #root has content, then for the frame after it.
int wait_first_frame_after_mount(WebKitWebView* view) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The double negation turns a missing element into false, so the answer is exactly "true" or
  // "false" once converted to text.
  while (eval(view, "const r = document.getElementById('root'); return !!(r && r.childElementCount > 0);") != "true") {
    if (std::chrono::steady_clock::now() > end) return 1;
    g_usleep(2000);
  }
  // A requestAnimationFrame callback runs before its frame is painted. The second, nested callback
  // runs at the next frame, after the one holding the mounted content.
  eval(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  // This line is the signal run_once waits for. Stdout is a pipe there and thus fully buffered, so
  // without the flush the parent would see the text late.
  std::puts("ready");
  std::fflush(stdout);
  return 0;
}

// The context is static and the cache, pool and host are never deleted here, so the pointers and
// references handed to the window stay valid. There is no return after end_process, so this relies
// on that call not coming back.
int child_ours() {
  static const shell::AppContext context = build_context_on_startup_thread();
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  auto* cache = new tessary::hashcache::SharedHashCache();
  auto* pool = new CommandPool();
  auto link = std::make_shared<shell::PageLink>();
  auto* host = new shell::DesktopHost(link, *cache, *pool);
  shell::WindowOptions options;
  options.context = &context;
  options.link = link;
  options.data_dir = shell::web_data_dir();
  options.cache_dir = shell::web_cache_dir();
  options.pool = pool;
  // The lambda copies the raw host pointer, so the host must outlive any page call the window
  // delivers.
  options.on_invoke = [host](shell::PageCall call) { host->handle(std::move(call)); };
  auto window = shell::MainWindow::open(std::move(options));
  if (!window) return 1;
  int status = wait_first_frame_after_mount((*window)->view());
  end_process(status);
}

// The h1 already sits inside #root, so the same mount probe succeeds here without any page script.
constexpr const char* kMinimalPage =
    "<!doctype html><html><head><title>Minimal</title></head>"
    "<body style=\"margin:0;background:#141414;color:#e3e3e3\"><div id=\"root\"><h1>Minimal</h1></div></body></html>";

int child_minimal() {
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "minimal",
      [](WebKitURISchemeRequest* request, gpointer) {
        // Length -1 means the text is null-terminated. The stream does not copy it, which works
        // because the page is a constant that lives as long as the process.
        GInputStream* stream = g_memory_input_stream_new_from_data(kMinimalPage, -1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  // The web context can be set only at construction, hence g_object_new with the property.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "minimal://page/index.html");
  int status = wait_first_frame_after_mount(view);
  end_process(status);
}

// Returns seconds until the child reports ready, or -1 for any failure. The clock starts before
// popen, so the cost of the intermediate shell is included for both modes.
double run_once(const std::string& self, const char* mode) {
  std::string command = fmt::format("'{}' --child {}", self, mode);
  auto start = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[64] = {};
  // Blocks until a line or end of file arrives. A child that exits early, for example with 101 for
  // lack of a display, yields no line and so counts as failed.
  bool ready = std::fgets(line, sizeof line, pipe) != nullptr && std::string(line) == "ready\n";
  // Read before pclose, which waits for the child to exit, so shutdown time is left out and runs
  // do not overlap.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::pclose(pipe);
  return ready ? seconds : -1;
}

// Sorts its own copy and needs at least one value. Five runs give index 2, the third smallest; an
// even count would give the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") {
    std::string mode = argv[2];
    return mode == "ours" ? child_ours() : child_minimal();
  }
  // Resolved here because popen runs a shell, in which /proc/self/exe would name the shell instead
  // of this program.
  std::string self = std::filesystem::canonical("/proc/self/exe").string();

  const auto& table = shell::embedded_assets();
  std::size_t raw = 0, stored = 0;
  std::set<const unsigned char*> blocks;
  for (const auto& asset : table.entries()) {
    raw += asset.raw_size;
    // Entries sharing a compressed block are recognised by its address. Two 100-byte assets
    // sharing one 40-byte block add 200 to raw but only 40 to stored.
    if (blocks.insert(asset.compressed.data()).second) stored += asset.compressed.size();
  }
  fmt::print("asset table: {} entries, {} distinct contents\n", table.entries().size(), blocks.size());
  fmt::print("  raw bytes      {:>9}   (reference 542,712)\n", raw);
  fmt::print("  stored bytes   {:>9}   (reference 150,190; goal <= 200,000) {}\n", stored,
             stored <= 200000 ? "ok" : "MISSED");

  constexpr int kRuns = 5;
  std::vector<double> ours, minimal;
  run_once(self, "minimal");  // warm the file cache
  run_once(self, "ours");
  // The two programs alternate, so a drift in machine load affects both sets of figures alike.
  for (int i = 0; i < kRuns; ++i) {
    minimal.push_back(run_once(self, "minimal"));
    ours.push_back(run_once(self, "ours"));
  }
  if (std::find(ours.begin(), ours.end(), -1.0) != ours.end() ||
      std::find(minimal.begin(), minimal.end(), -1.0) != minimal.end()) {
    fmt::print(stderr, "a start-up run failed (is a display available?)\n");
    return 1;
  }
  double o = median(ours), m = median(minimal);
  fmt::print("start-up to the first frame after mount, median of {}:\n", kRuns);
  fmt::print("  tessary-desktop  {:7.3f} s\n  minimal WebKitGTK program  {:7.3f} s\n", o, m);
  // A missed goal is only printed; the exit status stays 0.
  fmt::print("  ratio {:5.2f}   (goal <= 1.5) {}\n", o / m, o / m <= 1.5 ? "ok" : "MISSED");
  return 0;
}
