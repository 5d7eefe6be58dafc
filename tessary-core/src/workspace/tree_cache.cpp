/*
 * Keeps a tag and a table in one file, a JSON header line followed by the table's raw bytes, and
 * reads the tag either alone or with the stream left at the table. load_tag and open put the first
 * line through the same tag_of test, and a failed read gives no value. save builds the whole text
 * in memory before handing it to the atomic write.
 */
#include "workspace/tree_cache.hpp"

#include <fstream>

#include <fmt/format.h>

#include "base/jsonio.hpp"
#include "state/crypto.hpp"
#include "state/state_store.hpp"

namespace tessary::tree_cache {

std::filesystem::path file_path(const std::filesystem::path& config_folder, std::string_view host,
                                std::string_view project_id) {
  return config_folder / "depot-tree-cache-v2" / (crypto::sha256_hex(fmt::format("{}::{}", host, project_id)) + ".bin");
}

namespace {

// The tag of the header line, or none.
std::optional<std::string> tag_of(std::string_view line) {
  const auto header = json::parse(line);
  if (!header || !header->is_object()) return std::nullopt;
  const auto etag = header->find("etag");
  if (etag == header->end() || !etag->is_string() || etag->get_ref<const std::string&>().empty()) return std::nullopt;
  return etag->get<std::string>();
}

}  // namespace

std::optional<Opened> open(const std::filesystem::path& file) {
  Opened out;
  out.table.reset(std::fopen(file.c_str(), "rbe"));
  if (!out.table) return std::nullopt;
  std::string line;
  // Reading through the table's own stream leaves it just past the newline. A file without a
  // newline gives none.
  for (int c; (c = std::fgetc(out.table.get())) != '\n';) {
    if (c == EOF) return std::nullopt;
    line += static_cast<char>(c);
  }
  auto etag = tag_of(line);
  std::error_code failed;
  const auto size = std::filesystem::file_size(file, failed);
  if (!etag || failed || size < line.size() + 1) return std::nullopt;
  out.etag = std::move(*etag);
  // The test above keeps this unsigned subtraction from wrapping: a 100-byte file with a 15-byte
  // header line leaves 84.
  out.size = size - line.size() - 1;
  return out;
}

std::optional<std::string> load_tag(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // eof() is set when getline stopped at the file's end instead of a newline, so a header cut
  // short is refused, as in open.
  if (!in || !std::getline(in, line) || in.eof()) return std::nullopt;
  return tag_of(line);
}

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view etag, std::string_view table) {
  // The first form kept the reply's text, which took a JSON parser to read back: dropped.
  forget_all(file.parent_path().parent_path() / "depot-tree-cache-v1");
  std::string text = R"({"etag":)";
  json::append_string(text, etag);
  text += "}\n";
  text.reserve(text.size() + table.size());
  text += table;
  return state_store::write_atomic(file, text);
}

void forget(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void forget_all(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace tessary::tree_cache
