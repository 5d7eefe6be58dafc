/*
 * Checks the workspace scan against real temporary folders: which entries enter the tree, in what
 * order, and what is reported beside it. With hashing on, a file's cache key either finds a known
 * hash or puts the file on the pending list with an index path, through which fill_hash_at later
 * sets the hash on the node. The last tests fix the exact text of cache keys and of the JSON,
 * where a small change in formatting would matter.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "state/crypto.hpp"
#include "test_support.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary {
namespace {

using workspace::TreeNode;
namespace fs = std::filesystem;

// Looks through one level only and returns a pointer into the given vector, so the result is valid
// only while that vector lives unchanged. Null when the name is absent.
const TreeNode* find(const std::vector<TreeNode>& nodes, std::string_view name) {
  for (const auto& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// Sorted so that comparisons do not depend on the scan's own order, which has a separate test.
std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Scan, SkipsClientFilesLinksAndSpecialEntries) {
  test::TempDir dir;
  const auto root = dir.path();
  test::write_raw(root / "a.txt", "a");
  test::write_raw(root / ".DS_Store", "x");
  test::write_raw(root / "sub/.DS_Store", "x");
  // The lower-case spelling stays in the tree, so the match on .DS_Store has to be case-sensitive.
  test::write_raw(root / "sub/.ds_store", "x");
  test::write_raw(root / "b.bin.qv-download", "partial");
  test::write_raw(root / ".qv-download", "x");
  // Without the leading dot this is an ordinary file: the suffix that marks a temporary includes
  // the dot.
  test::write_raw(root / "qv-download", "x");
  fs::create_directories(root / "dl.qv-download/inner");
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "a.txt", root / "link-file");
  fs::create_symlink(root / "sub", root / "link-dir");
  // Opening a pipe for reading normally blocks until a writer appears, so a scan that treated it
  // as a file could hang here.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  const auto scan = workspace::scan_workspace(root, false, {});
  EXPECT_EQ(names(scan.nodes), (std::vector<std::string>{"a.txt", "empty", "qv-download", "sub"}));
  EXPECT_EQ(names(*find(scan.nodes, "sub")->children), (std::vector<std::string>{".ds_store"}));
  EXPECT_TRUE(find(scan.nodes, "empty")->children->empty());
  EXPECT_TRUE(scan.pending.empty());
  EXPECT_TRUE(scan.seen.empty());
  EXPECT_TRUE(scan.unlisted.empty());
  // Temporaries left by a download are named for whoever clears them; the folder is not one.
  auto leftovers = scan.leftovers;
  std::ranges::sort(leftovers);
  // A name made of the suffix alone still counts as a leftover. The folder dl.qv-download is
  // missing from both this list and the tree, together with its inner folder.
  EXPECT_EQ(leftovers, (std::vector<std::string>{(root / ".qv-download").string(), (root / "b.bin.qv-download").string()}));

  const auto* a = find(scan.nodes, "a.txt");
  EXPECT_EQ(a->size, 1u);
  EXPECT_TRUE(a->modified_ms.has_value());
  // Hash and write permission are filled only when hashes are asked for, and a file has no child
  // list at all, unlike an empty folder, whose list exists and is empty.
  EXPECT_FALSE(a->hash || a->writable || a->children);
  const auto* sub = find(scan.nodes, "sub");
  EXPECT_FALSE(sub->size.has_value());
  EXPECT_TRUE(sub->modified_ms.has_value());
}

TEST(Scan, HashesTakeCacheHitsAndListTheRestPending) {
  test::TempDir dir;
  const auto root = dir.path();
  test::write_raw(root / "known.txt", "k");
  test::write_raw(root / "d/e/new.txt", "n");
  ::chmod((root / "known.txt").c_str(), 0444);

  struct stat st {};
  ASSERT_EQ(::stat((root / "known.txt").c_str(), &st), 0);
  // The key is built from a fresh stat of the file, so it equals the one the scan computes as long
  // as size and modification time stay the same.
  const auto known_key = workspace::cache_key((root / "known.txt").native(), st);
  // A made-up digest: finding it on the node shows that it came from the cache and not from
  // reading the file.
  const hashcache::Entries cache{{known_key, std::string(64, 'a')}};

  const auto scan = workspace::scan_workspace(root, true, cache);
  const auto* known = find(scan.nodes, "known.txt");
  EXPECT_EQ(known->hash, std::string(64, 'a'));
  EXPECT_EQ(known->writable, false);
  ASSERT_EQ(scan.pending.size(), 1u);
  const auto& p = scan.pending[0];
  EXPECT_EQ(p.path, (root / "d/e/new.txt").native());
  // The key starts with the path and the size, here 1 for the single byte "n"; the modification
  // time follows.
  EXPECT_TRUE(p.key.starts_with(p.path + " 1 "));
  // Seen keys include cache hits as well as pending files.
  EXPECT_EQ(scan.seen.size(), 2u);
  EXPECT_TRUE(scan.seen.contains(known_key) && scan.seen.contains(p.key));

  // The index path leads to the pending file's node, which has no hash until it is filled.
  auto nodes = scan.nodes;
  // Three indexes, one per level: d among the root's nodes, e among d's children, then new.txt
  // among e's.
  const auto& e = (*nodes[p.index_path[0]].children)[p.index_path[1]];
  const auto& leaf = (*e.children)[p.index_path[2]];
  EXPECT_EQ(leaf.name, "new.txt");
  EXPECT_FALSE(leaf.hash.has_value());
  EXPECT_EQ(leaf.writable, true);
  workspace::fill_hash_at(nodes, p.index_path, "h");
  EXPECT_EQ((*(*nodes[p.index_path[0]].children)[p.index_path[1]].children)[p.index_path[2]].hash, "h");
}

TEST(Scan, ManyFoldersListedInParallelKeepTheirPlaces) {
  test::TempDir dir;
  const fs::path root = dir.path();
  std::size_t files = 0;
  // 12 outer folders with 4 inner ones of 3 files each make 144 files, enough folders for a
  // misplaced listing to show up as a wrong index path.
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 4; ++b) {
      const fs::path folder = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(folder);
      for (int f = 0; f < 3; ++f, ++files) test::write_raw(folder / ("f" + std::to_string(f)), "x");
    }
  }
  hashcache::Entries cache;
  const auto scan = workspace::scan_workspace(root, true, cache);
  ASSERT_EQ(scan.pending.size(), files);
  EXPECT_EQ(scan.seen.size(), files);
  EXPECT_TRUE(scan.unlisted.empty());
  ASSERT_EQ(scan.nodes.size(), 12u);
  for (const auto& p : scan.pending) {
    // The index path leads to the node named by the path's last three parts.
    const std::vector<TreeNode>* list = &scan.nodes;
    fs::path walked = root;
    for (std::size_t i = 0; i < p.index_path.size(); ++i) {
      // Fatal on purpose: going on with an index out of range would read past the list.
      ASSERT_LT(p.index_path[i], list->size());
      const TreeNode& node = (*list)[p.index_path[i]];
      walked /= node.name;
      // Steps down only while indexes remain, because the last one names a file, which has no
      // children to dereference.
      if (i + 1 < p.index_path.size()) list = &*node.children;
    }
    EXPECT_EQ(walked.native(), p.path);
    EXPECT_TRUE(scan.seen.contains(p.key));
  }
}

TEST(Scan, EachFolderInByteOrderWithFoldersAsIfFollowedBySlash) {
  // Walked depth first, the tree meets its files in byte order of their paths: "a/x" sorts after
  // "a.txt" ('.' < '/') and before "a0" ('/' < '0'); upper case before lower, UTF-8 last.
  test::TempDir dir;
  const fs::path root = dir.path();
  // Created out of order, so that the expected order must come from the scan. "a-b.txt" precedes
  // "a.txt" because '-' sorts before '.'.
  for (const char* name : {"a0", "\xc3\xa9", "a.txt", "B", "a-b.txt", "a/x", "a/.z", "ab/y"}) test::write_raw(root / name, "x");
  hashcache::Entries cache;
  const auto scan = workspace::scan_workspace(root, false, cache);
  std::vector<std::string> top;
  for (const auto& n : scan.nodes) top.push_back(n.name);
  EXPECT_EQ(top, (std::vector<std::string>{"B", "a-b.txt", "a.txt", "a", "a0", "ab", "\xc3\xa9"}));
  const TreeNode* a = find(scan.nodes, "a");
  ASSERT_TRUE(a && a->children);
  EXPECT_EQ(a->children->front().name, ".z");
}

TEST(Scan, FillHashAtIgnoresBadIndexPaths) {
  std::vector<TreeNode> nodes(1);
  nodes[0].name = "f";
  // The JSON text taken beforehand serves as a snapshot: any hash written by the three calls would
  // change it.
  const auto before = workspace::to_json(nodes).dump();
  // An empty path names no node, and index 3 in the next call lies beyond the single one; both
  // must return without touching memory outside the list.
  workspace::fill_hash_at(nodes, {}, "h");
  workspace::fill_hash_at(nodes, {3}, "h");
  workspace::fill_hash_at(nodes, {0, 0}, "h");  // a file where a folder is needed
  EXPECT_EQ(workspace::to_json(nodes).dump(), before);
}

TEST(Scan, UnlistableFolderIsAnEmptyFolderAndReported) {
  test::TempDir dir;
  const auto root = dir.path();
  ::chmod(root.c_str(), 0755);
  test::write_raw(root / "locked/secret.txt", "s");
  ::chmod((root / "locked").c_str(), 0);
  // Permission bits do not hold back a superuser, so the scan goes through run_unprivileged. The
  // outcome comes back as a number: 1 for a wrong tree, 2 for a wrong unlisted report, 0 for
  // success.
  const int rc = test::run_unprivileged([&] {
    const auto scan = workspace::scan_workspace(root, true, {});
    const auto* locked = find(scan.nodes, "locked");
    if (locked == nullptr || !locked->children || !locked->children->empty()) return 1;
    if (scan.unlisted != std::vector<std::string>{(root / "locked").native()}) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Scan, CacheKeyWritesTheTimeShortestWithoutExponent) {
  struct stat st {};
  st.st_size = 42;
  st.st_mtim = {1700000000, 0};
  EXPECT_EQ(workspace::cache_key("/w/a", st), "/w/a 42 1700000000000");
  // 123456789 ns is 123.456789 ms, but a double of this size has steps of about 0.00024 ms, so the
  // shortest text that reads back to the same value ends in .4568.
  st.st_mtim = {1700000000, 123456789};
  EXPECT_EQ(workspace::cache_key("/w/a", st), "/w/a 42 1700000000123.4568");
  // 1000 ns is 0.001 ms, small enough to tempt a formatter into an exponent.
  st.st_mtim = {0, 1000};
  EXPECT_EQ(workspace::cache_key("/w/a", st), "/w/a 42 0.001");
  // A time before 1970 counts as no time, and the key then carries 0. The next key also shows that
  // a byte that is not valid UTF-8 is replaced by U+FFFD.
  st.st_mtim = {-5, 0};
  EXPECT_EQ(workspace::mtime_ms(st), std::nullopt);
  EXPECT_EQ(workspace::cache_key("/w/\xff", st), "/w/\xEF\xBF\xBD 42 0");
}

TEST(Scan, WholeSecondFileGivesIntegralKey) {
  test::TempDir dir;
  test::write_raw(dir / "f", "x");
  // The first entry is the access time, the second the modification time. Setting whole seconds
  // removes the fraction a newly written file would usually have.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  const auto scan = workspace::scan_workspace(dir.path(), true, {});
  ASSERT_EQ(scan.pending.size(), 1u);
  EXPECT_TRUE(scan.pending[0].key.ends_with(" 1 1600000000000")) << scan.pending[0].key;
}

TEST(Scan, NodeJsonKeysAndOptions) {
  // Values are given by position: name, folder flag, size, modification time, children, hash,
  // writable.
  TreeNode file{"f", false, 3, std::nullopt, std::nullopt, "h", true};
  TreeNode folder{"d", true, std::nullopt, 1.5, std::vector<TreeNode>{file}, std::nullopt, std::nullopt};
  // The folder leaves out sizeBytes, hash and writable, whereas a missing modification time is
  // still written, as null.
  EXPECT_EQ(folder.to_json().dump(),
            R"({"name":"d","type":"folder","modifiedMs":1.5,"children":[{"name":"f","type":"file","sizeBytes":3,)"
            R"("modifiedMs":null,"hash":"h","writable":true}]})");

  // Hashes default to off, unknown keys are ignored, and an array is read by position. A wrong
  // type is an error and does not fall back to the default.
  EXPECT_EQ(workspace::TreeOptions::from_json(json::Value::object())->hashes, false);
  EXPECT_EQ(workspace::TreeOptions::from_json(json::Value{{"hashes", true}, {"x", 1}})->hashes, true);
  EXPECT_EQ(workspace::TreeOptions::from_json(json::Value::array({true}))->hashes, true);
  EXPECT_EQ(workspace::TreeOptions::from_json(json::Value{{"hashes", "yes"}}).error(),
            "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace tessary
