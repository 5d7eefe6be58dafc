#include "workspace/tree_cache.hpp"

#include <fmt/format.h>

#include "base/jsonio.hpp"
#include "state/crypto.hpp"
#include "state/state_store.hpp"

namespace tessary::tree_cache {

std::filesystem::path file_path(const std::filesystem::path& config_folder, std::string_view host,
                                std::string_view project_id) {
  return config_folder / "depot-tree-cache-v1" / (crypto::sha256_hex(fmt::format("{}::{}", host, project_id)) + ".json");
}

std::optional<Cached> load(const std::filesystem::path& file) {
  auto text = state_store::read_file(file);
  if (!text || !*text) return std::nullopt;
  std::string& body = **text;
  const auto line = body.find('\n');
  if (line == std::string::npos) return std::nullopt;
  const auto header = json::parse(std::string_view(body).substr(0, line));
  if (!header || !header->is_object()) return std::nullopt;
  const auto etag = header->find("etag");
  if (etag == header->end() || !etag->is_string() || etag->get_ref<const std::string&>().empty()) return std::nullopt;
  Cached out{etag->get<std::string>(), {}};
  body.erase(0, line + 1);  // in place: the tree can be large
  out.tree = std::move(body);
  return out;
}

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view etag, std::string_view tree) {
  std::string text = R"({"etag":)";
  json::append_string(text, etag);
  text += "}\n";
  text.reserve(text.size() + tree.size());
  text += tree;
  return state_store::write_atomic(file, text);
}

void forget(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tessary::tree_cache
