// The archive stream without a server: frames fed to the push parser in pieces of every size,
// malformed frames, interruptions and the 8 MiB progress rule; the plan of a pull.
#include <gtest/gtest.h>

#include <filesystem>

#include "state/crypto.hpp"
#include "test_support.hpp"
#include "transfer/transfer_download.hpp"
#include "workspace/beneath.hpp"

namespace tessary {
namespace {

using transfer::ArchiveReceiver;
using transfer::FileDone;
using transfer::ProgressState;
using transfer::PullWork;
using transfer::TransferProgress;

// Puts an eight-byte little-endian length before the header. A header of 300 bytes (0x12C) starts
// with the bytes 2C 01 and six zeros.
std::string frame(std::string_view header) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  return out + std::string(header);
}

// A whole file frame: length, JSON header, then the bytes. The size is the real one, while the
// hash can be replaced to announce content that the bytes do not match.
std::string frame(const std::string& path, const std::string& bytes, std::optional<std::string> hash = {}) {
  const auto h = json::compact(
      json::Value{{"path", path}, {"size", bytes.size()}, {"hash", hash.value_or(crypto::sha256_hex(bytes))}});
  return frame(h) + bytes;
}

// A workspace, its open root and the recorded events for one receiver run. The progress callback
// holds the address of this object, so it must stay where it was built.
struct Receiving {
  test::TempDir ws;
  beneath::UniqueFd root = std::move(*beneath::open_root(ws.path()));
  std::vector<TransferProgress> events;
  std::shared_ptr<ProgressState> progress;

  Receiving() {
    progress = ProgressState::create("pull", 0, 0, [this](TransferProgress e) { events.push_back(std::move(e)); });
  }

  PullWork work(const std::string& path, std::size_t index) {
    // The index is the file's position in the request list, and the first field, the announced
    // size, is left empty.
    return PullWork{std::nullopt, path, "", ws.path() / path, path, std::nullopt, index, false};
  }

  // Feeds `body` in pieces of `piece` bytes (all at once for 0) and finishes.
  std::vector<FileDone> run(const std::vector<std::string>& paths, const std::string& body, std::size_t piece = 0) {
    std::vector<PullWork> items;
    for (std::size_t i = 0; i < paths.size(); ++i) items.push_back(work(paths[i], i));
    ArchiveReceiver rx(root.get(), std::move(items), *progress, false);
    // One byte more than the body, so that the first substr takes all of it and the loop ends
    // after one turn.
    if (piece == 0) piece = body.size() + 1;
    // A false return from feed means that the receiver takes no more, and the rest of the body is
    // dropped. finish is still called, because it returns the records, including those of files
    // that did not arrive.
    for (std::size_t at = 0; at < body.size(); at += piece)
      if (!rx.feed(std::string_view(body).substr(at, piece))) break;
    return rx.finish();
  }
};

// "path: ok" or "path: error" per record, sorted by path.
std::vector<std::string> outcomes(const std::vector<FileDone>& done) {
  std::vector<std::string> out;
  for (const auto& d : done) out.push_back(d.path + ": " + (d.result ? "ok" : d.result.error()));
  // Records come in arrival order; sorting lets a test compare them without depending on it.
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary files of the download (names ending ".qv-download") in a folder.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& name : test::list_dir(folder))
    if (name.ends_with(".qv-download")) out.push_back(name);
  return out;
}

// The file a download verified is the one that takes the target's name: when another file was
// put at the temporary name meanwhile (a sibling target's own rename), the target is left as it
// was, the other file stays with its owner, and this file fails.
TEST(TempDownload, FinalizeMovesOnlyTheFileItWrote) {
  test::TempDir ws;
  auto root = beneath::open_root(ws.path());
  ASSERT_TRUE(root);
  test::write_raw(ws / "x", "old");
  const PullWork work{std::nullopt, "x", "", ws / "x", "x", std::nullopt, 0, true};
  std::vector<std::string> names;
  {
    // The download lives in its own scope, so its destructor has run before the files are checked.
    // A destructor that removed whatever stands at the temporary name would take the sibling's
    // file and fail the last check.
    auto temp = transfer::TempDownload::open(root->get(), work);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp->write("verified bytes"));
    const auto digest = temp->finish();
    ASSERT_TRUE(digest);
    names = temporaries(ws.path());
    ASSERT_EQ(names.size(), 1u);
    test::write_raw(ws / "other", "a sibling's bytes");
    // The rename puts a different file at the temporary name. Writing to that name directly would
    // only change the contents of the download's own file, and the swap would not be tested.
    std::filesystem::rename(ws / "other", ws / names[0]);
    EXPECT_FALSE(temp->finalize(*digest, false));
  }
  EXPECT_EQ(test::read_raw(ws / "x"), "old");
  EXPECT_EQ(test::read_raw(ws / names[0]), "a sibling's bytes");
}

// Temporary names never pass the system's limit on one name, however long the target's is.
TEST(TempDownload, TargetsWithTheLongestNamesArrive) {
  // One single-byte letter and 127 two-byte characters make 255 bytes. The leading letter shifts
  // the characters to odd offsets, so a name cut after an even number of bytes ends in the middle
  // of one.
  std::string accented = "n";
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";  // 255 bytes: a cut may fall inside a character
  for (const std::string& name : {std::string(255, 'n'), accented}) {
    SCOPED_TRACE(name.size());
    test::TempDir ws;
    auto root = beneath::open_root(ws.path());
    const PullWork work{std::nullopt, name, "", ws / name, name, std::nullopt, 0, false};
    auto temp = transfer::TempDownload::open(root->get(), work);
    ASSERT_TRUE(temp) << temp.error();
    ASSERT_TRUE(temp->write("long"));
    ASSERT_TRUE(temp->finalize(*temp->finish(), false));
    // The target is the only entry left, so the temporary file took its name and no second file
    // stayed behind.
    EXPECT_EQ(test::list_dir(ws.path()), std::vector<std::string>{name});
  }
}

// The write buffer follows the announced size, but a file longer than announced (or of no
// announced size) is written and hashed whole, whatever the pieces.
TEST(TempDownload, MoreBytesThanAnnouncedAreWrittenWhole) {
  // Counting numbers joined by commas differ all along the file, so a piece that is lost, repeated
  // or swapped changes the hash. The loop ends at the first length of 1,200,000 bytes or more.
  std::string bytes;
  for (int i = 0; bytes.size() < 1'200'000; ++i) bytes += std::to_string(i) + ',';
  // Piece sizes taken in turn: buffered pieces, pieces past the buffer, and the two mixed.
  const std::vector<std::vector<std::size_t>> patterns{{1000}, {4095, 1}, {3, 70000, 1000}, {1'100'000}};
  for (const auto announced : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(5000),
                               std::optional<std::uint64_t>()}) {
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(testing::Message() << announced.value_or(0) << " " << pattern.front());
      test::TempDir ws;
      auto root = beneath::open_root(ws.path());
      const PullWork work{announced, "x", "", ws / "x", "x", std::nullopt, 0, false};
      auto temp = transfer::TempDownload::open(root->get(), work);
      ASSERT_TRUE(temp) << temp.error();
      // The body writes the piece of the current turn, and the step then adds that same length
      // before moving to the next turn. With {4095, 1} the writes start at 0, 4095, 4096 and 8191.
      // substr shortens the last piece to what is left.
      for (std::size_t at = 0, turn = 0; at < bytes.size(); at += pattern[turn++ % pattern.size()]) {
        ASSERT_TRUE(temp->write(std::string_view(bytes).substr(at, pattern[turn % pattern.size()])));
      }
      const auto digest = temp->finish();
      ASSERT_TRUE(digest);
      EXPECT_EQ(*digest, crypto::sha256_hex(bytes));
      ASSERT_TRUE(temp->finalize(*digest, false));
      EXPECT_TRUE(test::read_raw(ws / "x") == bytes);
    }
  }
}

TEST(ArchiveStream, FramesSplitAnywhereGiveTheSameFiles) {
  // The frames arrive in another order than the files are requested, so the first record belongs
  // to b.txt. The file e has no content and must be complete as soon as its header is read.
  const std::string body = frame("b.txt", "second") + frame("a.txt", "first file") + frame("e", "");
  // Pieces of 1 cut at every byte, 8 ends exactly after the first length field, 9 reaches one byte
  // into the header, and 0 sends everything at once.
  for (std::size_t piece : {1, 3, 8, 9, 17, 0}) {
    Receiving r;
    auto done = r.run({"a.txt", "b.txt", "e"}, body, piece);
    EXPECT_EQ(outcomes(done), (std::vector<std::string>{"a.txt: ok", "b.txt: ok", "e: ok"})) << piece;
    EXPECT_EQ(test::read_raw(r.ws / "a.txt"), "first file");
    EXPECT_EQ(test::read_raw(r.ws / "b.txt"), "second");
    EXPECT_EQ(test::read_raw(r.ws / "e"), "");
    EXPECT_EQ(test::mode_of(r.ws / "a.txt"), 0444u);
    EXPECT_EQ(done[0].result->second, crypto::sha256_hex("second"));  // arrival order
    EXPECT_EQ(test::list_dir(r.ws.path()), (std::vector<std::string>{"a.txt", "b.txt", "e"}));
  }
}

TEST(ArchiveStream, MalformedFramesFailTheBatchAndWriteNothingOutside) {
  // A good frame opens every body, so each case also shows that a file finished before the damage
  // is kept.
  const std::string ok = frame("a", "kept");
  // A header that would be accepted as it is. The cases that append to it differ from a good frame
  // in the appended bytes alone.
  const std::string big_header = json::compact(json::Value{{"path", "b"}, {"size", 1}, {"hash", crypto::sha256_hex("x")}});
  // Each body holds one defect after the good frame. The strings with a NUL inside are built with
  // an explicit length, since a plain literal would end at the NUL.
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {
      {"length 0", ok + std::string(8, '\0')},
      {"length 1000001", ok + frame(std::string(1'000'001, ' '))},
      {"not JSON", ok + frame("{nope")},
      {"no hash", ok + frame(R"({"path":"b","size":1})") + "x"},
      {"key twice", ok + frame(R"({"path":"b","path":"b","size":1,"hash":"00"})") + "x"},
      {"trailing data", ok + frame(big_header + " 1") + "x"},
      {"NUL after the header", ok + frame(big_header + std::string(1, '\0')) + "x"},
      {"NUL then data", ok + frame(big_header + std::string("\0 1", 3)) + "x"},
      {"size out of range", ok + frame(R"({"path":"b","size":1e999,"hash":"00"})") + "x"},
      {"negative size", ok + frame(R"({"path":"b","size":-1,"hash":"00"})")},
      {"unrequested path", ok + frame("c", "x")},
      {"parent path", ok + frame("../b", "x")},
      {"absolute path", ok + frame("/b", "x")},
      {"second copy", ok + frame("a", "again")},
  };
  for (const auto& c : cases) {
    Receiving r;
    auto done = r.run({"a", "b"}, c.body, 5);
    // The file b fails in every case, also where the bad frame names c or repeats a: a requested
    // file still open when the stream breaks takes the error of the whole batch.
    EXPECT_EQ(outcomes(done), (std::vector<std::string>{"a: ok", "b: malformed archive frame"})) << c.name;
    EXPECT_EQ(test::read_raw(r.ws / "a"), "kept") << c.name;
    EXPECT_EQ(test::list_dir(r.ws.path()), std::vector<std::string>{"a"}) << c.name;
    // A parent path that was followed would put b beside the workspace, where the listing of the
    // workspace itself would not show it.
    EXPECT_FALSE(std::filesystem::exists(r.ws.path().parent_path() / "b")) << c.name;
  }
}

// A frame header may carry any extra member, however deeply nested: it is skipped, never walked.
TEST(ArchiveStream, DeeplyNestedExtraMemberIsIgnoredWithoutHarm) {
  std::string header = json::compact(json::Value{{"path", "a"}, {"size", 2}, {"hash", crypto::sha256_hex("hi")}});
  // Takes off the closing brace so that one more member can be added; the brace is put back after
  // it.
  header.pop_back();
  // Nesting 300,000 levels deep would exhaust the stack of a parser that recurses per level. The
  // member takes about 600,000 bytes, which keeps the header under the limit of 1,000,000.
  header += ",\"x\":" + std::string(300'000, '[') + std::string(300'000, ']') + "}";
  Receiving r;
  EXPECT_EQ(outcomes(r.run({"a"}, frame(header) + "hi", 65536)), std::vector<std::string>{"a: ok"});
  EXPECT_EQ(test::read_raw(r.ws / "a"), "hi");
}

TEST(ArchiveStream, HeaderOfExactlyTheLimitIsReadAndExtraKeysAreIgnored) {
  std::string header = json::compact(
      json::Value{{"path", "a"}, {"size", 2}, {"hash", crypto::sha256_hex("hi")}, {"mtime", 5}});
  // Spaces before the closing brace are legal JSON and bring the header to exactly 1,000,000
  // bytes. One byte more is the refused length among the malformed frames.
  header.insert(header.size() - 1, std::string(1'000'000 - header.size(), ' '));
  ASSERT_EQ(header.size(), 1'000'000u);
  Receiving r;
  EXPECT_EQ(outcomes(r.run({"a"}, frame(header) + "hi", 65536)), std::vector<std::string>{"a: ok"});
}

TEST(ArchiveStream, InterruptionKeepsEarlierFilesAndLeavesNoTemporary) {
  const std::string body = frame("a", "first") + frame("b", "second");
  Receiving r;
  // Cutting three bytes leaves b with "sec" of "second", so it breaks off in the middle of its
  // content, while c has not started at all.
  auto done = r.run({"a", "b", "c"}, body.substr(0, body.size() - 3));
  EXPECT_EQ(outcomes(done), (std::vector<std::string>{"a: ok", "b: archive stream interrupted",
                                                      "c: archive stream interrupted"}));
  EXPECT_EQ(test::list_dir(r.ws.path()), std::vector<std::string>{"a"});
  // Files failing with their batch send no event.
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].path, "a");
}

TEST(ArchiveStream, HashMismatchFailsOnlyThatFileAndExtraFramesAreNotRead) {
  const std::string body =
      frame("a", "bad", crypto::sha256_hex("other")) + frame("b", "good") + frame("x", "never asked") + "garbage";
  Receiving r;
  // The earlier content shows that a download failing its check leaves the target alone.
  test::write_raw(r.ws / "a", "old");
  auto done = r.run({"a", "b"}, body, 4);
  EXPECT_EQ(outcomes(done), (std::vector<std::string>{"a: Downloaded content failed hash verification.", "b: ok"}));
  EXPECT_EQ(test::read_raw(r.ws / "a"), "old");
  EXPECT_EQ(test::list_dir(r.ws.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(ArchiveStream, ByteProgressEvery8MiBButNeverForTheLastPiece) {
  constexpr std::size_t kStep = 8 * 1024 * 1024;
  // A report is due once 8 MiB have come in since the last one, but the piece that completes the
  // file is reported with the file. In the last case, 3 MiB pieces reach the mark at 9 MiB. At 15
  // MiB only 6 are new, and the next piece ends the file, so 7 MiB and 5 bytes remain for the
  // final event.
  struct Case {
    std::size_t size;
    std::size_t piece;
    std::vector<std::uint64_t> reports;  // bytes of each event, file_done last
  } cases[] = {
      {kStep, kStep, {kStep}},
      {kStep, 1 << 20, {kStep}},
      {kStep + 1, kStep, {kStep, 1}},
      {2 * kStep + 5, 3 << 20, {9 << 20, 2 * kStep + 5 - (9 << 20)}},
  };
  for (const auto& c : cases) {
    Receiving r;
    const std::string bytes(c.size, 'z');
    const std::string head = frame(json::compact(
        json::Value{{"path", "f"}, {"size", bytes.size()}, {"hash", crypto::sha256_hex(bytes)}}));
    std::vector<PullWork> items{r.work("f", 0)};
    ArchiveReceiver rx(r.root.get(), std::move(items), *r.progress, false);
    // The header goes in alone, so the pieces start at the first content byte and their sizes
    // match offsets in the file.
    rx.feed(head);
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) rx.feed(std::string_view(bytes).substr(at, c.piece));
    ASSERT_EQ(outcomes(rx.finish()), std::vector<std::string>{"f: ok"});
    std::vector<std::uint64_t> got;
    std::uint64_t before = 0;
    for (const auto& e : r.events) {
      // bytes_done is a running total; the difference from the event before gives the bytes of
      // this one.
      got.push_back(e.bytes_done - before);
      before = e.bytes_done;
    }
    EXPECT_EQ(got, c.reports) << c.size << " in " << c.piece;
    EXPECT_EQ(r.events.back().done, 1u);
  }
}

TEST(PullPlan, BatchesBySizeAndCount) {
  using Sizes = std::vector<std::optional<std::uint64_t>>;
  // Reduces a plan to the number of files in each batch.
  const auto shape = [](const transfer::PullPlan& p) {
    std::vector<std::size_t> out;
    for (const auto& b : p.batches) out.push_back(b.size());
    return out;
  };
  // Small files are limited by count: 501 of them fill one batch of 500 and start another.
  EXPECT_EQ(shape(transfer::plan_pull(Sizes(501, 1), true)), (std::vector<std::size_t>{500, 1}));
  // Files of unknown size close a batch at 256 files, well before the count limit of 500.
  EXPECT_EQ(shape(transfer::plan_pull(Sizes(300, std::nullopt), true)), (std::vector<std::size_t>{256, 44}));
  // Here the total size closes the batch: eight files of 30 MiB make 240 MiB, and a ninth would
  // make 270.
  EXPECT_EQ(shape(transfer::plan_pull(Sizes(9, 30ull << 20), true)), (std::vector<std::size_t>{8, 1}));
  // 33554432 bytes, or 32 MiB, is the largest size that still goes into a batch; one byte more
  // makes a single download. The plan holds positions in the input, so the batch is {0, 2}.
  const auto edge = transfer::plan_pull(Sizes{33554432, 33554433, 1}, true);
  EXPECT_EQ(edge.batches, (std::vector<std::vector<std::size_t>>{{0, 2}}));
  EXPECT_EQ(edge.singles, std::vector<std::size_t>{1});
  // Without an archive every file is a single download, whatever its size.
  const auto plain = transfer::plan_pull(Sizes{1, 1ull << 40}, false);
  EXPECT_TRUE(plain.batches.empty());
  EXPECT_EQ(plain.singles, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(transfer::plan_pull({}, true), transfer::PullPlan{});
}

TEST(PullClaim, OnePullPerFolderThroughLinksToo) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "ws");
  std::filesystem::create_directory_symlink(dir / "ws", dir / "link");
  {
    // The claim lasts as long as the returned object, so the inner scope decides when the folder
    // is free again.
    auto first = transfer::claim_pull((dir / "ws").string());
    ASSERT_TRUE(first);
    EXPECT_FALSE(transfer::claim_pull((dir / "link").string()));
    // This claim is a temporary and ends with the statement; it shows that a different folder is
    // not blocked.
    EXPECT_TRUE(transfer::claim_pull((dir / "other").string()));
  }
  // The same link that was refused above is accepted once the first claim has ended.
  EXPECT_TRUE(transfer::claim_pull((dir / "link").string()));
  {
    // A folder that does not exist yet is one folder under every spelling.
    auto first = transfer::claim_pull((dir / "new").string());
    ASSERT_TRUE(first);
    // The folder "other" does not exist, so the file system cannot resolve this path. The dots and
    // the trailing slash have to be removed from the text itself to reach the same folder.
    EXPECT_FALSE(transfer::claim_pull((dir / "other" / ".." / "new" / "").string()));
    EXPECT_FALSE(transfer::claim_pull((dir / "." / "new").string()));
  }
  EXPECT_TRUE(transfer::blank_pull_guard("  \t"));
  EXPECT_FALSE(transfer::blank_pull_guard(" x "));
}

}  // namespace
}  // namespace tessary
