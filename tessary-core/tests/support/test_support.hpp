#pragma once
// Fixtures shared by every test program. Tests never touch the real home directory: the test main
// points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TESSARY_CONFIG_DIR at a private folder.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/config.hpp"

namespace tessary::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable; restores the old state on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary configuration directory made current through TESSARY_CONFIG_DIR.
class ScopedConfigDir {
 public:
  ScopedConfigDir();
  const std::filesystem::path& path() const { return dir_.path(); }
  const config::TessaryDirs& dirs() const { return dirs_; }
  std::filesystem::path operator/(std::string_view name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  ScopedEnv env_;
  config::TessaryDirs dirs_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();

 private:
  mode_t old_;
};

// Raw file access for fixtures, creating parent folders as needed.
void write_raw(const std::filesystem::path& path, std::string_view bytes);
std::string read_raw(const std::filesystem::path& path);
// Permission bits (mode & 07777) of a path, not following a final link.
unsigned mode_of(const std::filesystem::path& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& path);

// Runs `body` in a child process that has dropped root to an unprivileged user (nobody), so that
// permission checks apply even though the tests run as root. Returns the child's exit status
// (body's return value), or -1 when the child could not be run.
int run_unprivileged(const std::function<int()>& body);

}  // namespace tessary::test
