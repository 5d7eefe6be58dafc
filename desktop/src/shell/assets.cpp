/*
 * Finds embedded page files by path, unpacks them and names their content type. The search
 * compares paths bytewise, so an entry out of that order may be missed.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tessary::desktop::shell {

const Asset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> AssetTable::read(const Asset& asset) {
  // The buffer has exactly the recorded size: longer data makes the decoder fail, and shorter data
  // is caught by comparing size afterwards.
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) {
    return std::unexpected("embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},   {".json", "application/json"},
      {".png", "image/png"},        {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
      {".txt", "text/plain"},       {".map", "application/json"},
  };
  // Only the last path component is matched, by its ending and case-sensitively:
  // "/assets/app.js.map" gives application/json, while "/a/x.JS" gets the general binary type.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& t : types) {
    if (name.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace tessary::desktop::shell
