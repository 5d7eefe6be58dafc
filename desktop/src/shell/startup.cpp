/*
 * Starts the application and runs it until the window closes. The context is built first, on a
 * thread with its own stack size, and then GTK, the shared services and the window follow in that
 * order. A failed step prints one line to stderr and ends the process. Both endings leave through
 * end_process(), which runs no destructors, so running tasks never see these objects destroyed.
 */
#include "startup.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "host.hpp"
#include "pool.hpp"
#include "window.hpp"

namespace tessary::desktop {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupWork {
  std::optional<shell::AppContext> context;
  std::string error;
};

// Exceptions are turned into text here, because one leaving a thread's start function would
// terminate the process.
void* build_context(void* arg) {
  auto* work = static_cast<StartupWork*>(arg);
  try {
    work->context = shell::build_app_context(shell::embedded_assets());
  } catch (const std::exception& e) {
    work->error = e.what();
  } catch (...) {
    work->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void end_process(int status) {
  // _exit() does not flush stdio buffers, so output still waiting there would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void fail_startup(std::string_view message) {
  std::string line = "tessary-desktop: " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
  end_process(EXIT_STARTUP_FAILED);
}

shell::AppContext build_context_on_startup_thread() {
  StartupWork work;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStartupStack) != 0 ||
      pthread_create(&thread, &attr, build_context, &work) != 0) {
    fail_startup("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  // Linux allows 15 characters plus the terminating null, and this name uses all 15.
  pthread_setname_np(thread, "tsy-app-context");
  // The thread writes into the local work object, so it must end before the result is read or this
  // function returns.
  pthread_join(thread, nullptr);
  if (!work.context) fail_startup("the application context failed during creation: " + work.error);
  return *work.context;
}

void run() {
  // Everything below lives until the process ends; tasks may still hold it when the loop stops.
  static const shell::AppContext context = build_context_on_startup_thread();
  // Unlike gtk_init(), this returns false on failure, which leaves room for our own message and
  // exit status.
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_startup("cannot start the window system (is a display available?)");
  }
  auto* cache = new hashcache::SharedHashCache();
  auto* pool = new CommandPool();
  auto link = std::make_shared<shell::PageLink>();
  auto* host = new shell::DesktopHost(link, *cache, *pool);

  shell::WindowOptions options;
  options.context = &context;
  options.link = link;
  options.data_dir = shell::web_data_dir();
  options.cache_dir = shell::web_cache_dir();
  options.pool = pool;
  options.on_invoke = [host](shell::PageCall call) { host->handle(std::move(call)); };
  // Makes gtk_main() below return, which leads to the normal exit with status 0.
  options.on_closed = [] { gtk_main_quit(); };
  auto window = shell::MainWindow::open(std::move(options));
  if (!window) fail_startup("the window could not be created: " + window.error());
  window->release();  // GTK owns the window until the loop ends

  gtk_main();
  end_process(0);
}

}  // namespace tessary::desktop
