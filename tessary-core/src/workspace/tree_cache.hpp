#pragma once
// The last depot tree a server sent for a project, kept by the command executor beside its hash
// cache with the reply's ETag. The next snapshot asks with If-None-Match; a 304 answer means the
// tree is read from here instead of coming over the network again.
//
// One file per server and project: depot-tree-cache-v2/{sha256 of "host::project"}.bin, a line
// {"etag": "..."} and the tree's table in a compact form that needs no JSON parser to read back
// (status::encode_server_files). A cache, not a record: a file that cannot be read or understood
// is no cache, a failed save changes nothing, and the first form's folder (v1, the reply's text)
// is removed on the next save.
//
//   const auto file = tree_cache::file_path(dirs.path(), api.host, project_id);
//   auto etag = tree_cache::load_tag(file);
//   ... get "/api/depot/tree" with If-None-Match: *etag; on 304, tree_cache::open(file) ...
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::tree_cache {

std::filesystem::path file_path(const std::filesystem::path& config_folder, std::string_view host,
                                std::string_view project_id);

// The tag alone (the file's first line), without reading the table.
std::optional<std::string> load_tag(const std::filesystem::path& file);

// The file opened at its table (read it to the end), with its tag and the table's size.
struct Opened {
  std::string etag;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> table{nullptr, &std::fclose};
  std::uint64_t size = 0;
};
std::optional<Opened> open(const std::filesystem::path& file);

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view etag, std::string_view table);

// Forgets the tree (a server that stopped sending ETags); a missing file is no error.
void forget(const std::filesystem::path& file);
void forget_all(const std::filesystem::path& folder);  // a folder of kept trees

}  // namespace tessary::tree_cache
