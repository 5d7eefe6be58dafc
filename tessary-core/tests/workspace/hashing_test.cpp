#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "state/crypto.hpp"
#include "test_support.hpp"
#include "workspace/hashcache.hpp"
#include "workspace/workspace_hash.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using workspace::TreeNode;
using namespace std::string_view_literals;

const TreeNode* find(const std::vector<TreeNode>& nodes, std::string_view name) {
  for (const auto& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

TEST(HashFile, StreamsLargeFilesAndReportsErrors) {
  test::TempDir dir;
  std::string big(3 * crypto::FileHasher::kBufferSize + 17, 'z');
  test::write_raw(dir / "big", big);
  EXPECT_EQ(workspace::hash_file_streamed(dir / "big"), crypto::sha256_hex(big));
  EXPECT_EQ(workspace::hash_file_streamed(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(HashPending, ReadsAtMostWorkersFilesAtATime) {
  // Each pending file is a pipe: a hashing worker holds it open for reading until the test writes
  // and closes it, so the test can count the readers.
  test::TempDir dir;
  std::vector<workspace::PendingFile> pending;
  for (int i = 0; i < 4; ++i) {
    const auto p = dir / ("p" + std::to_string(i));
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    pending.push_back({p.native(), "k" + std::to_string(i), {static_cast<std::size_t>(i)}});
  }
  auto done = std::async(std::launch::async, [&] { return workspace::hash_pending(pending, 2); });

  std::vector<bool> fed(4, false);
  std::size_t finished = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished < 4 && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::pair<int, int>> open_writers;  // (pipe, fd)
    for (int i = 0; i < 4; ++i) {
      // Opening a pipe for writing without blocking succeeds only while a reader has it open.
      const int fd = ::open((dir / ("p" + std::to_string(i))).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) open_writers.emplace_back(i, fd);
    }
    EXPECT_LE(open_writers.size(), 2u);
    for (const auto& [i, fd] : open_writers) {
      // A pipe already fed may still be open while its reader reaches the end: feed each once.
      if (!fed[i]) {
        ASSERT_EQ(::write(fd, "x", 1), 1);
        fed[i] = true;
        ++finished;
      }
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto results = done.get();
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) EXPECT_EQ(r.hash, crypto::sha256_hex("x"));
}

TEST(HashPending, ScanHashesSmallFilesAndLeavesBigOnesPending) {
  test::TempDir dir;
  const std::string big(crypto::FileHasher::kBufferSize + 1, 'b');
  test::write_raw(dir / "sub/small", "s");
  test::write_raw(dir / "sub/empty", "");
  test::write_raw(dir / "big", big);
  const auto scan = workspace::scan_workspace(dir.path(), true, {}, nullptr, true);
  ASSERT_EQ(scan.pending.size(), 1u);
  EXPECT_EQ(scan.pending[0].path, (dir / "big").native());
  EXPECT_EQ(scan.seen.size(), 3u);
  const TreeNode* sub = find(scan.nodes, "sub");
  ASSERT_TRUE(sub != nullptr);
  EXPECT_EQ(find(*sub->children, "small")->hash, crypto::sha256_hex("s"));
  EXPECT_EQ(find(*sub->children, "empty")->hash, crypto::sha256_hex(""));
  EXPECT_FALSE(find(scan.nodes, "big")->hash.has_value());
  ASSERT_EQ(scan.hashed.size(), 2u);
  for (const auto& [key, hash] : scan.hashed) {
    EXPECT_TRUE(scan.seen.contains(key));
    EXPECT_EQ(hash, crypto::sha256_hex(key.starts_with((dir / "sub/small").native()) ? "s" : ""));
  }
}

// A folder of many small edits is hashed on every core: its listing thread hashes only up to its
// budget and leaves the rest pending; the pipeline still gives every file its hash and cache entry.
TEST(HashPending, ListingThreadLeavesAFolderPastItsBudgetPending) {
  test::TempDir dir;
  constexpr std::size_t kSize = 256 << 10;
  constexpr std::size_t kFiles = 2 * workspace::kHashedWhileListed / kSize;
  const auto bytes = [](std::size_t i) { return std::string(kSize, static_cast<char>('a' + i % 26)); };
  for (std::size_t i = 0; i < kFiles; ++i) test::write_raw(dir / "art" / fmt::format("f{:02}", i), bytes(i));
  test::write_raw(dir / "art/zero", "");

  const auto scan = workspace::scan_workspace(dir.path(), true, {}, nullptr, true);
  // Half the files fill the budget; the empty one, listed last, costs nothing of it.
  EXPECT_EQ(scan.hashed.size(), kFiles / 2 + 1);
  ASSERT_EQ(scan.pending.size(), kFiles / 2);
  EXPECT_EQ(scan.pending.front().path, (dir / "art" / fmt::format("f{:02}", kFiles / 2)).native());

  const fs::path cache = hashcache::cache_file_path(dir / "cache");
  auto read = workspace::read_tree_private(dir / "art", cache);
  ASSERT_EQ(read.nodes.size(), kFiles + 1);
  for (std::size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read.nodes[i].hash, crypto::sha256_hex(bytes(i))) << i;
  }
  EXPECT_EQ(read.nodes[kFiles].hash, crypto::sha256_hex(""));
  ASSERT_TRUE(read.save.has_value());
  ASSERT_TRUE((*read.save)());
  EXPECT_EQ(hashcache::load_entries(cache).size(), kFiles + 1);
}

TEST(HashPending, MissingFileHasNoHashAndChangedFileIsNotCacheable) {
  test::TempDir dir;
  test::write_raw(dir / "same", "s");
  test::write_raw(dir / "changed", "c");
  auto scan = workspace::scan_workspace(dir.path(), true, {});
  ASSERT_EQ(scan.pending.size(), 2u);
  scan.pending.push_back({(dir / "gone").native(), "gone-key", {9}});
  for (auto& p : scan.pending) {
    if (p.path.ends_with("changed")) p.key += "0";  // as if the file changed after the scan
  }
  for (const auto& r : workspace::hash_pending(scan.pending, 3)) {
    if (r.file.path.ends_with("gone")) {
      EXPECT_FALSE(r.hash.has_value());
      EXPECT_FALSE(r.cacheable);
    } else {
      EXPECT_TRUE(r.hash.has_value());
      EXPECT_EQ(r.cacheable, r.file.path.ends_with("same")) << r.file.path;
    }
  }
}

// The table's entries as the desktop's map holds them.
hashcache::Entries entries_of(const hashcache::Table& table) {
  hashcache::Entries out;
  table.for_each([&](std::string_view key, const ContentHash& hash) { out.emplace(std::string(key), hash); });
  EXPECT_EQ(out.size(), table.size());
  return out;
}

TEST(HashCacheFile, LoadsOnlyAnObjectOfTexts) {
  test::TempDir dir;
  const auto file = hashcache::cache_file_path(dir.path());
  EXPECT_EQ(file.filename(), "workspace-hash-cache-v1.json");
  EXPECT_TRUE(hashcache::load_entries(file).empty());  // missing
  for (std::string_view bad : {"{"sv, "[]"sv, R"({"a":1})"sv, R"({"a":"x"} x)"sv, R"({"a":{"b":"c"}})"sv, "null"sv, ""sv,
                               R"({"a":1e999})"sv, R"({"a":"x","b":-1e400})"sv, "{\"a\":\"x\"}\0x"sv,
                               R"({"a":"x",})"sv, R"({"a":"x""b":"y"})"sv, "{\"\xff\":\"x\"}"sv, "{\"a\x01\":\"x\"}"sv}) {
    test::write_raw(file, bad);
    EXPECT_TRUE(hashcache::load_entries(file).empty()) << bad;
    EXPECT_EQ(hashcache::Table::load(file).size(), 0u) << bad;
  }
  const hashcache::Entries expected{{"a b 1", "h2"}, {"\xC3\xA9", "h3"}};
  test::write_raw(file, " {\"a b 1\":\"h1\",\"a b 1\":\"h2\",\"\\u00e9\":\"h3\"}\n ");
  EXPECT_EQ(hashcache::load_entries(file), expected);
  EXPECT_EQ(entries_of(hashcache::Table::load(file)), expected);
  test::write_raw(file, "{\"a b 1\":\"h1\",\"\xC3\xA9\":\"h3\",\"a b 1\":\"h2\"}\n");  // as saved, nothing escaped
  EXPECT_EQ(hashcache::load_entries(file), expected);
  EXPECT_EQ(entries_of(hashcache::Table::load(file)), expected);
}

TEST(HashCacheTable, FindsAddsPrunesAndSavesAsTheMap) {
  test::TempDir dir;
  const auto file = hashcache::cache_file_path(dir.path());
  // Enough keys that the index grows several times while loading and adding.
  hashcache::Entries entries;
  for (int i = 0; i < 3000; ++i) entries.emplace(fmt::format("/{}/f{} 1 2", i % 3 == 0 ? "b" : "a", i), std::to_string(i));
  ASSERT_TRUE(hashcache::save_entries(file, entries));
  auto table = hashcache::Table::load(file);
  EXPECT_EQ(entries_of(table), entries);
  for (const auto& [key, hash] : entries) {
    const ContentHash* found = table.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, hash);
  }
  EXPECT_EQ(table.find("/a/f1 1 3"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);

  hashcache::KeySet seen;
  for (int i = 0; i < 3000; i += 2) {
    const auto key = fmt::format("/{}/f{} 1 2", i % 3 == 0 ? "b" : "a", i);
    ASSERT_NE(table.find_and_mark(key), nullptr);
    seen.insert(key);
  }
  auto map = entries;
  EXPECT_EQ(table.prune_unmarked("/a"), hashcache::prune_stale(map, "/a", seen));
  EXPECT_EQ(entries_of(table), map);
  EXPECT_EQ(table.find("/a/f1 1 2"), nullptr);  // pruned
  ASSERT_NE(table.find("/a/f2 1 2"), nullptr);  // seen

  // The marks stand for the key set: what find_and_mark found and what was set since the load
  // stays; what find alone looked at does not count as seen.
  auto marked = hashcache::Table::load(file);
  for (int i = 0; i < 3000; i += 2) ASSERT_NE(marked.find_and_mark(fmt::format("/{}/f{} 1 2", i % 3 == 0 ? "b" : "a", i)), nullptr);
  EXPECT_EQ(marked.find_and_mark("/a/missing 1 2"), nullptr);
  ASSERT_NE(marked.find("/a/f1 1 2"), nullptr);
  marked.insert_or_assign("/a/new 1 2", "new");
  marked.insert_or_assign("/a/f5 1 2", "set again");
  auto marked_map = map;
  marked_map.insert_or_assign("/a/new 1 2", "new");
  marked_map.insert_or_assign("/a/f5 1 2", "set again");
  EXPECT_EQ(marked.prune_unmarked("/a"), entries.size() - map.size() - 1);
  EXPECT_EQ(entries_of(marked), marked_map);

  // A pruned key taken again, a new key, a changed hash: as in the map.
  map.insert_or_assign("/a/f1 1 2", "again");
  map.insert_or_assign("/c/new 1 2", "new");
  map.insert_or_assign("/a/f2 1 2", "changed");
  table.insert_or_assign("/a/f1 1 2", "again");
  table.insert_or_assign("/c/new 1 2", "new");
  table.insert_or_assign("/a/f2 1 2", "changed");
  EXPECT_EQ(entries_of(table), map);
  EXPECT_EQ(*table.find("/a/f2 1 2"), "changed");

  ASSERT_TRUE(table.save(file));
  EXPECT_EQ(hashcache::load_entries(file), map);
}

TEST(HashCacheFile, SavesCompactAndRoundTrips) {
  test::TempDir dir;
  const auto file = hashcache::cache_file_path(dir / "made/on/save");
  // A key longer than the blocks the file is read in.
  const hashcache::Entries entries{{"/w/\"q\"\\\n 1 2", "h"}, {"/w/b 3 4", "g"}, {"/w/" + std::string(200'000, 'l') + " 5 6", "l"}};
  ASSERT_TRUE(hashcache::save_entries(file, entries));
  EXPECT_EQ(hashcache::load_entries(file), entries);
  const auto table = hashcache::Table::load(file);
  EXPECT_EQ(entries_of(table), entries);
  ASSERT_TRUE(table.save(file));
  EXPECT_EQ(hashcache::load_entries(file), entries);
  const auto text = test::read_raw(file);
  EXPECT_EQ(text.find("\":\""), text.find(':') - 1);  // no white space between members
  EXPECT_EQ(text.find("\n"), std::string::npos);
  EXPECT_EQ(json::parse(text)->size(), 3u);
  EXPECT_EQ(test::list_dir(file.parent_path()), std::vector<std::string>{"workspace-hash-cache-v1.json"});
  EXPECT_TRUE(hashcache::save_entries(file, {}));
  EXPECT_EQ(test::read_raw(file), "{}");
}

TEST(HashCacheFile, PruneKeepsOtherFoldersAndSeenKeys) {
  hashcache::Entries e{{"/a/x 1 1", "1"}, {"/a/y 1 1", "2"}, {"/b/x 1 1", "3"}, {"/ab/x 1 1", "4"}};
  EXPECT_EQ(hashcache::prune_stale(e, "/a", {"/a/x 1 1"}), 1u);
  EXPECT_EQ(e, (hashcache::Entries{{"/a/x 1 1", "1"}, {"/b/x 1 1", "3"}, {"/ab/x 1 1", "4"}}));
  EXPECT_EQ(hashcache::prune_stale(e, "/a/", {}), 0u);  // "/a//" begins no key

  // A large cache is searched on several threads: the same entries go.
  hashcache::Entries big;
  hashcache::KeySet seen;
  for (int i = 0; i < 60000; ++i) {
    const auto key = (i % 3 == 0 ? "/b/" : "/a/") + std::to_string(i) + " 1 1";
    big.emplace(key, "h");
    if (i % 2 == 0) seen.insert(key);
  }
  EXPECT_EQ(hashcache::prune_stale(big, "/a", seen, 4), 20000u);  // odd and not a multiple of 3
  EXPECT_EQ(big.size(), 40000u);
  for (const auto& [key, hash] : big) EXPECT_TRUE(key.starts_with("/b/") || seen.contains(key)) << key;
}

// ---- read-tree pipelines -------------------------------------------------------------------------

struct Workspace {
  test::TempDir dir;
  fs::path root = dir / "ws";
  fs::path cache = hashcache::cache_file_path(dir / "cache");
  Workspace() {
    test::write_raw(root / "a.txt", "a");
    test::write_raw(root / "sub/b.txt", "b");
  }
};

TEST(ReadTreePrivate, HashesPrunesAndHandsBackTheSave) {
  Workspace w;
  hashcache::save_entries(w.cache, {{"/other/x 1 1", "keep"}, {(w.root / "old 1 1").native(), "stale"}});

  auto first = workspace::read_tree_private(w.root, w.cache);
  EXPECT_EQ(hashcache::load_entries(w.cache).size(), 2u);  // the caller saves
  ASSERT_TRUE(first.save.has_value());
  ASSERT_TRUE((*first.save)());
  EXPECT_EQ(find(first.nodes, "a.txt")->hash, crypto::sha256_hex("a"));
  EXPECT_EQ(find(*find(first.nodes, "sub")->children, "b.txt")->hash, crypto::sha256_hex("b"));
  auto saved = hashcache::load_entries(w.cache);
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.count("/other/x 1 1"), 1u);
  EXPECT_EQ(saved.count((w.root / "old 1 1").native()), 0u);

  // A second gathering finds every hash in the cache (a bogus cached value proves no re-read); the
  // pruning changed the entries, so there is a save again.
  for (auto& [k, v] : saved) {
    if (k.starts_with((w.root / "a.txt ").native())) v = "cached";
  }
  hashcache::save_entries(w.cache, saved);
  fs::remove(w.root / "sub/b.txt");
  auto second = workspace::read_tree_private(w.root, w.cache);
  EXPECT_EQ(find(second.nodes, "a.txt")->hash, "cached");
  ASSERT_TRUE(second.save.has_value());
  ASSERT_TRUE((*second.save)());
  EXPECT_EQ(hashcache::load_entries(w.cache).size(), 2u);
  EXPECT_FALSE(workspace::read_tree_private(w.root, w.cache).save.has_value());  // nothing changed
}

TEST(ReadTreeShared, LoadsOnceMergesInMemoryFirstAndSavesOnlyChanges) {
  Workspace w;
  struct stat st {};
  ASSERT_EQ(::stat((w.root / "a.txt").c_str(), &st), 0);
  const auto a_key = workspace::cache_key((w.root / "a.txt").native(), st);
  hashcache::save_entries(w.cache, {{a_key, "from-file"}, {"/other/x 1 1", "keep"}});

  hashcache::SharedHashCache shared;
  shared.insert(a_key, "from-pull");  // a pull before the first tree request: newer than the file

  // Without hashes: loaded, nothing hashed, nothing saved.
  auto plain = workspace::read_tree_shared(w.root, false, shared, w.cache);
  EXPECT_TRUE(shared.state.loaded);
  EXPECT_FALSE(plain.save.has_value());
  EXPECT_FALSE(find(plain.nodes, "a.txt")->hash.has_value());
  EXPECT_FALSE(find(plain.nodes, "a.txt")->writable.has_value());
  EXPECT_EQ(shared.state.entries.at(a_key), "from-pull");

  // The file is never read again in this run.
  fs::remove(w.cache);
  auto hashed = workspace::read_tree_shared(w.root, true, shared, w.cache);
  EXPECT_EQ(find(hashed.nodes, "a.txt")->hash, "from-pull");
  EXPECT_EQ(find(*find(hashed.nodes, "sub")->children, "b.txt")->hash, crypto::sha256_hex("b"));
  ASSERT_TRUE(hashed.save.has_value());
  ASSERT_TRUE((*hashed.save)());
  EXPECT_EQ(hashcache::load_entries(w.cache).size(), 3u);

  // Unchanged folder: every hash from the cache, nothing pruned, no save.
  auto again = workspace::read_tree_shared(w.root, true, shared, w.cache);
  EXPECT_FALSE(again.save.has_value());

  // A deleted file drops its entry and asks for a save.
  fs::remove(w.root / "sub/b.txt");
  auto after_delete = workspace::read_tree_shared(w.root, true, shared, w.cache);
  ASSERT_TRUE(after_delete.save.has_value());
  EXPECT_EQ(std::get<hashcache::Entries>(after_delete.save->entries).size(), 2u);
  EXPECT_EQ(shared.state.entries.count("/other/x 1 1"), 1u);

  // No cache file: hashes are still computed, the memory still grows, nothing to save.
  hashcache::SharedHashCache memory_only;
  auto no_file = workspace::read_tree_shared(w.root, true, memory_only, std::nullopt);
  EXPECT_EQ(find(no_file.nodes, "a.txt")->hash, crypto::sha256_hex("a"));
  EXPECT_FALSE(no_file.save.has_value());
  EXPECT_EQ(memory_only.state.entries.size(), 1u);
}

}  // namespace
}  // namespace tessary
