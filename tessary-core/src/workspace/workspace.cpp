#include "workspace/workspace.hpp"

#include <sys/utsname.h>

#include "base/encoding.hpp"

namespace tessary::workspace {

std::string get_device_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return clean_hostname(encoding::lossy_utf8(u.nodename));
}

std::string clean_hostname(std::string_view name) {
  constexpr std::string_view suffix = ".local";
  if (name.size() < suffix.size()) return std::string(name);
  const auto tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return std::string(name);
  }
  return std::string(name.substr(0, name.size() - suffix.size()));
}

std::optional<std::vector<std::string>> relative_names(std::string_view rel) {
  if (encoding::is_blank(rel)) return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(rel);
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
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
