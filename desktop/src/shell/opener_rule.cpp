/*
 * Decides whether a path may be opened by comparing canonical forms, so ".." and symbolic links
 * count by where they lead. The registry overload collects the workspace folders on each call and
 * passes them to the other one.
 */
#include "opener_rule.hpp"

#include <algorithm>
#include <vector>

#include "state/config.hpp"

namespace tessary::desktop::shell {

namespace fs = std::filesystem;

namespace {

// Compares whole components: folder /a/ws holds /a/ws/x and itself, but not /a/ws2, which a plain
// text prefix would accept.
bool within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

std::expected<fs::path, std::string> openable_path(std::string_view path, std::span<const fs::path> folders) {
  const std::string outside = "Only files inside a linked workspace folder can be opened.";
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(outside);
  fs::path given(path);
  if (!given.is_absolute()) return std::unexpected(outside);
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::unexpected("The path does not exist: " + std::string(path));
  for (const auto& folder : folders) {
    // A relative folder would otherwise be resolved against the process's working directory.
    if (folder.empty() || !folder.is_absolute()) continue;
    fs::path root = fs::canonical(folder, ec);
    if (ec) continue;
    // Returns the form that was checked, not the one given.
    if (within(canonical, root)) return canonical;
  }
  return std::unexpected(outside);
}

std::expected<fs::path, std::string> openable_path(std::string_view path) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(dirs.error());
  auto registry = config::WorkspacesFile::load(*dirs);
  if (!registry) return std::unexpected(registry.error());
  std::vector<fs::path> folders;
  for (const auto& [id, entry] : registry->workspaces) folders.emplace_back(entry.folder);
  return openable_path(path, folders);
}

}  // namespace tessary::desktop::shell
