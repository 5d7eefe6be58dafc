/*
 * Turns target text into workspace-relative paths by work on segments alone. resolve_targets runs
 * resolve_one on the targets in turn; one that begins with "//" goes to resolve_depot, which needs
 * neither base nor root, and the others are joined to the base, normalized and stripped of the
 * normalized root. Links are not followed, so a result does not tell where the path leads on disk.
 * Errors come back as finished messages, and no state is kept between calls.
 */
#include "workspace/paths.hpp"

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tessary::paths {
namespace {

std::string display(const std::filesystem::path& p) { return encoding::lossy_utf8(p.native()); }

std::expected<std::string, std::string> resolve_depot(std::string_view target) {
  std::string_view rest = target.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return std::unexpected("'//' does not name a file or folder");
  // A NUL would cut the name short in every later system call.
  if (rest.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("'{}' does not name a file or folder", target));
  }

  // ".." takes back the last segment kept: "//a/b/../c" gives "a/c", while "//a/../../b" fails at
  // the second "..", when nothing is left to take back.
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto end = std::min(rest.find('/', start), rest.size());
    const auto seg = rest.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (segments.empty()) return std::unexpected(fmt::format("'{}' resolves outside the depot root", target));
      segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  // Reached by a target such as "//a/..", whose segments cancel out. The depot root is refused
  // here, whereas resolve_one accepts the workspace root as "".
  if (segments.empty()) return std::unexpected(fmt::format("'{}' does not name a file or folder", target));
  std::string out;
  for (const auto seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

}  // namespace

std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
  std::filesystem::path out;
  // Counts the names in `out` without the root, so a surplus ".." is dropped: "/a/../../b" gives
  // "/b".
  std::size_t names = 0;
  for (const auto& part : path) {
    const auto& s = part.native();
    // A trailing separator yields an empty part; skipping it makes "/ws/" and "/ws" equal for
    // resolve_one.
    if (s.empty() || s == ".") continue;
    if (s == "/") {
      out /= part;
      continue;
    }
    if (s == "..") {
      if (names > 0) {
        out = out.parent_path();
        --names;
      }
      continue;
    }
    out /= part;
    ++names;
  }
  return out;
}

std::expected<std::string, std::string> resolve_one(std::string_view target, const std::filesystem::path& base,
                                                    const std::filesystem::path& root) {
  if (target.size() >= 2 && target.starts_with("//")) return resolve_depot(target);
  if (target.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("'{}' does not name a file or folder", target));
  }

  const std::filesystem::path given{std::string(target)};
  const auto path = normalize_lexically(given.is_absolute() ? given : base / given);
  const auto norm_root = normalize_lexically(root);

  auto p = path.begin();
  // Whole components are compared, so with the root "/ws/app" the path "/ws/app2" is refused.
  // After the loop `p` stands at the first name below the root.
  for (auto r = norm_root.begin(); r != norm_root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) {
      return std::unexpected(fmt::format("'{}' resolves to {} which is outside the workspace root ({})", target,
                                         display(path), display(norm_root)));
    }
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (!out.empty()) out += '/';
    out += encoding::lossy_utf8(p->native());
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> resolve_targets(const std::vector<std::string>& targets,
                                                                     const std::filesystem::path& base,
                                                                     const std::filesystem::path& root) {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (const auto& t : targets) {
    auto r = resolve_one(t, base, root);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

bool matches_target(std::string_view path, std::string_view target) {
  if (target.empty() || path == target) return true;
  // The size test comes first because it makes target.size() a valid index into the path.
  return path.size() > target.size() && path.starts_with(target) && path[target.size()] == '/';
}

}  // namespace tessary::paths
