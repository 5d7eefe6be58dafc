#pragma once
// The page's files, built into the program: a table sorted by path ("/index.html",
// "/assets/..."), each entry with its content type, its size and its bytes compressed with Brotli.
// Entries with equal contents share one compressed block. The table is generated at build time by
// the embed_assets tool from the page's build output; nothing is read from disk at run time.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessary::desktop::shell {

struct Asset {
  std::string_view path;          // "/" and the file's path below the build output
  std::string_view content_type;  // by the file's extension
  std::size_t raw_size;           // bytes after decompression
  std::span<const unsigned char> compressed;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  std::span<const Asset> entries() const { return entries_; }

  // The entry for an exact path, or nullptr. Binary search: the table is sorted by path.
  const Asset* find(std::string_view path) const;

  // The entry's bytes, decompressed. Fails only when the stored block is damaged.
  static std::expected<std::string, std::string> read(const Asset& asset);

 private:
  std::span<const Asset> entries_;
};

// The table built into this program.
const AssetTable& embedded_assets();

// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tessary::desktop::shell
