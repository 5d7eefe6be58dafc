/*
 * Splits relative path text into checked names and builds paths from them. resolve_workspace_file
 * appends the names to the root one by one, so no ".." and no leading "/" reaches the join. The
 * check is on text alone: links on disk are not looked at.
 */
#include "workspace/workspace.hpp"

#include "base/encoding.hpp"

namespace tessary::workspace {

std::optional<std::vector<std::string>> relative_names(std::string_view rel) {
  if (encoding::is_blank(rel)) return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(rel);
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  // Tested after the replacement, so a leading backslash is refused like a leading "/".
  if (text.front() == '/') return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    std::string_view seg(text.data() + start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    names.emplace_back(seg);
  }
  return names;
}

std::string join_names(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

std::optional<std::filesystem::path> resolve_workspace_file(const std::filesystem::path& root, std::string_view rel) {
  const auto names = relative_names(rel);
  if (!names) return std::nullopt;
  auto out = root;
  for (const auto& n : *names) out /= n;
  return out;
}

}  // namespace tessary::workspace
