/*
 * Builds the scratch surroundings of a test and takes them down again: a folder, an environment
 * variable, the process umask. The constructors record the state they replace and the destructors
 * put it back, so guards on the same variable or on the umask must end in the reverse order of
 * their making. The file helpers throw when a fixture cannot be read or written, and one helper
 * runs a function in a forked child and hands back its exit status.
 */
#include "test_support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessary::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
  // string then holds the real name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and folders must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Emptying a folder needs write and search rights on it. The iterator yields a folder before
    // it descends into it, so the mode is widened in time. chmod follows links, so links are left
    // out.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The value is copied before the variable changes, because setenv may invalidate the pointer
  // from getenv.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Members are built in declaration order: the folder first, then the variable that names it.
// Destruction runs backwards, so the variable is restored before the folder goes.
ScopedConfigDir::ScopedConfigDir()
    : env_("TESSARY_CONFIG_DIR", dir_.path().string()), dirs_(dir_.path()) {}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

void write_raw(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write_raw failed: " + path.string());
}

std::string read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("read_raw failed: " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path.string());
  return st.st_mode & 07777;
}

std::vector<std::string> list_dir(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int run_unprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::getuid() == 0) {
      // The group goes first: once setuid has given up root, setgid would be refused.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit status, so it gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessary::test
