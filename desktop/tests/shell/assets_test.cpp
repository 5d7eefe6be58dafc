// The embedded table against the page's build output on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "assets.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace tessary::desktop::shell;

namespace {

// Each key is a slash plus the file's path relative to the build root, with forward slashes, so it
// has the form the table is searched by: <root>/assets/add.svg is listed as "/assets/add.svg".
// Folders themselves are skipped, and contents are kept raw for a byte comparison.
std::map<std::string, std::string> files_on_disk() {
  std::map<std::string, std::string> files;
  fs::path root = TESSARY_WEB_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files["/" + fs::relative(entry.path(), root).generic_string()] = tessary::test::read_raw(entry.path());
    }
  }
  return files;
}

}  // namespace

TEST(AssetTable, EveryBuiltFileRoundTripsUnderItsPath) {
  auto disk = files_on_disk();
  const auto& table = embedded_assets();
  // Equal counts matter for the loop below: once each disk path is found there, the table has no
  // room left for an extra or repeated entry.
  ASSERT_EQ(table.entries().size(), disk.size());
  ASSERT_TRUE(disk.contains("/index.html"));
  for (const auto& [path, bytes] : disk) {
    const Asset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->raw_size, bytes.size()) << path;
    EXPECT_EQ(asset->content_type, content_type_for(path)) << path;
    auto read = AssetTable::read(*asset);
    ASSERT_TRUE(read.has_value()) << path;
    EXPECT_EQ(*read, bytes) << path;
  }
  EXPECT_TRUE(std::is_sorted(table.entries().begin(), table.entries().end(),
                             [](const Asset& a, const Asset& b) { return a.path < b.path; }));
}

TEST(AssetTable, EqualContentsShareOneBlockAndOthersDoNot) {
  auto disk = files_on_disk();
  std::map<std::string, const unsigned char*> block_of_content;
  std::set<const unsigned char*> blocks;
  for (const auto& asset : embedded_assets().entries()) {
    const std::string& content = disk.at(std::string(asset.path));
    // try_emplace keeps the block of the first file with this content. A later file with equal
    // content therefore gets that earlier address back and must match it.
    auto [it, fresh] = block_of_content.try_emplace(content, asset.compressed.data());
    EXPECT_EQ(it->second, asset.compressed.data()) << asset.path << " is stored twice";
    blocks.insert(asset.compressed.data());
  }
  // This catches the opposite error: two different contents on one block would give 1 block
  // against 2 contents.
  EXPECT_EQ(blocks.size(), block_of_content.size());
  EXPECT_LT(blocks.size(), disk.size()) << "the build output has duplicate files; they must be stored once";
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  const auto& table = embedded_assets();
  // Lookup is exact. Case, the leading slash and a trailing slash all count, dot segments are not
  // resolved, and "/" does not stand for the index page.
  for (std::string_view path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets", "/index.html/",
                                "/../index.html", "/assets/../index.html"}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

TEST(AssetTable, DamagedBlockIsAnErrorNotAShortFile) {
  static const unsigned char garbage[] = {1, 2, 3, 4, 5};
  // The entry promises 10 bytes, but its five stored bytes do not unpack to that. The failure has
  // to arrive as an error naming the path.
  Asset asset{"/x.js", "text/javascript", 10, garbage};
  auto read = AssetTable::read(asset);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "embedded file /x.js is damaged");
}

TEST(AssetTable, ContentTypeByExtension) {
  // In the last case the dot belongs to a folder name, so "/assets.js/x" counts as having no
  // extension and gets the general binary type, as "readme" does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},         {"/assets/index-a1.js", "text/javascript"},
      {"/assets/index-b2.css", "text/css"}, {"/assets/add.svg", "image/svg+xml"},
      {"/assets/x.png", "image/png"},       {"/assets/readme", "application/octet-stream"},
      {"/assets.js/x", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
