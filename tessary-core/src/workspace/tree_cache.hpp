#pragma once
// The last depot tree a server sent for a project, kept by the command executor beside its hash
// cache with the reply's ETag. The next snapshot asks with If-None-Match; a 304 answer means the
// tree is read from here instead of coming over the network again.
//
// One file per server and project: depot-tree-cache-v1/{sha256 of "host::project"}.json, two
// lines: {"etag": "..."} and the tree's text as the server sent it. A cache, not a record: a file
// that cannot be read or understood is no cache, and a failed save changes nothing.
//
//   const auto file = tree_cache::file_path(dirs.path(), api.host, project_id);
//   auto cached = tree_cache::load(file);
//   ... get "/api/depot/tree" with If-None-Match: cached->etag ...
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::tree_cache {

struct Cached {
  std::string etag;
  std::string tree;  // JSON text
};

std::filesystem::path file_path(const std::filesystem::path& config_folder, std::string_view host,
                                std::string_view project_id);

std::optional<Cached> load(const std::filesystem::path& file);

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view etag, std::string_view tree);

// Forgets the tree (a server that stopped sending ETags); a missing file is no error.
void forget(const std::filesystem::path& file);

}  // namespace tessary::tree_cache
