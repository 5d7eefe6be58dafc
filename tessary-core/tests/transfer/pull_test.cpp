// Pulls against the test server over TLS: single downloads and archive batches, verification,
// permissions, injected faults, progress, the limit of four requests and the pull's own rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "files.hpp"
#include "state/crypto.hpp"
#include "test_server_trust.hpp"
#include "test_support.hpp"
#include "transfer/transfer.hpp"

namespace tessary {
namespace {

using testserver::Fault;
using transfer::FileError;
using transfer::PullFile;
using transfer::PullResult;
using transfer::TransferProgress;

// A TLS test server with a file store behind it, a workspace and a hash cache. The cache is shared
// by every pull of one test, also when a test pulls into several folders. Tests that loop over
// cases make a fresh folder for each and call the pull directly.
struct Pulling : ::testing::Test {
  testserver::Server server;
  std::shared_ptr<testserver::FileStore> store = std::make_shared<testserver::FileStore>();
  test::TempDir ws;
  hashcache::SharedHashCache cache;
  std::mutex events_mutex;
  std::vector<TransferProgress> events;

  Pulling() { testserver::register_file_routes(server, store); }

  // A server file and the request entry for it.
  PullFile file(const std::string& path, const std::string& bytes, bool with_size = true) {
    // The bytes go into the store at once, so a second call with the same path replaces what the
    // server holds. The entry carries the hash of the bytes as given; a fault injected later
    // changes only what is served.
    store->put(path, bytes);
    return PullFile{path, server.url("/api/files/content?path=" + path), crypto::sha256_hex(bytes),
                    with_size ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt};
  }

  PullResult pull(const std::vector<PullFile>& files, bool archive, bool writable = false, std::stop_token stop = {}) {
    std::optional<std::string> archive_url;
    // The archive address is what allows batches; without it every file is requested on its own.
    if (archive) archive_url = server.url("/api/files/archive");
    return transfer::pull_files_impl(ws.path().string(), files, {{"Authorization", "Bearer t"}}, writable,
                                     archive_url, pinned_http::TrustMode::ca(), cache,
                                     [this](TransferProgress e) {
                                       // Transfers run side by side, so the list of events is
                                       // guarded while the pull is running.
                                       std::lock_guard lock(events_mutex);
                                       events.push_back(std::move(e));
                                     },
                                     stop);
  }

  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    // The path of a request is compared without its query, so all content downloads count under
    // one path whichever file they ask for.
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

std::vector<std::string> errors_of(const PullResult& r) {
  std::vector<std::string> out;
  // An error of the whole pull has an empty path, so its text starts with a colon.
  for (const auto& e : r.errors) out.push_back(e.path + ": " + e.error);
  return out;
}

TEST_F(Pulling, SingleAndBatchedPullsWriteVerifiedReadOnlyFiles) {
  for (bool archive : {false, true}) {
    test::TempDir fresh;
    // The set covers nested folders, content of 70,000 bytes, and an empty file whose size is not
    // announced.
    std::vector<PullFile> files{file("a/b/x.txt", "x content"), file("top.bin", std::string(70000, 'q')),
                                file("a/c/y.txt", "", false)};
    files.push_back(file("big.bin", "small really"));
    // The announced 33554433 bytes are one more than a batch accepts, although the content has
    // just 12. The size decides the plan here, and the file still passes on its hash.
    files.back().size_bytes = 33554433;  // planned as a single download
    auto r = transfer::pull_files_impl(fresh.path().string(), files, {}, false,
                                       archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    EXPECT_TRUE(r.ok) << testing::PrintToString(errors_of(r));
    const std::vector<std::string> all{"a/b/x.txt", "top.bin", "a/c/y.txt", "big.bin"};
    // Results are listed in request order, although the single download and the batch may finish
    // in either order.
    EXPECT_EQ(r.changed, all);
    EXPECT_EQ(r.created, all);
    // Each file adds the folders it was missing, the innermost first. The first file brings "a/b"
    // and "a", and the file in "a/c" then adds only its own folder.
    EXPECT_EQ(r.dirs_created, (std::vector<std::string>{"a/b", "a", "a/c"}));
    EXPECT_EQ(test::read_raw(fresh / "a/b/x.txt"), "x content");
    EXPECT_EQ(test::read_raw(fresh / "top.bin"), std::string(70000, 'q'));
    EXPECT_EQ(test::read_raw(fresh / "a/c/y.txt"), "");
    EXPECT_EQ(test::mode_of(fresh / "top.bin"), 0444u);
    EXPECT_EQ(test::list_dir(fresh / "a/b"), std::vector<std::string>{"x.txt"});
    // Every written file is cached under its new key.
    std::lock_guard lock(cache.mutex);
    // The cache also holds the entries of the other round, so only keys inside this round's folder
    // are counted.
    EXPECT_EQ(std::count_if(cache.state.entries.begin(), cache.state.entries.end(),
                            [&](const auto& e) { return e.first.starts_with(fresh.path().string() + "/"); }),
              4);
  }
  const auto reqs = server.requests();
  EXPECT_EQ(requests_to("/api/files/archive"), 1u);
  // The round without an archive makes four content requests. The round with one makes a single
  // content request, for the file announced as too large, and fetches the other three in one
  // archive.
  EXPECT_EQ(requests_to("/api/files/content"), 4u + 1u);
  for (const auto& req : reqs)
    if (req.path == "/api/files/archive") {
      EXPECT_EQ(req.header("content-type"), "application/json");
      // The batch asks for its paths in request order, and big.bin is not among them.
      EXPECT_EQ(req.body, R"({"paths":["a/b/x.txt","top.bin","a/c/y.txt"]})");
    }
}

TEST_F(Pulling, ReplacesExistingFilesSkipsCurrentOnesAndHonoursWritable) {
  test::write_raw(ws / "old.txt", "old");
  // A read-only target must not stop the replacement, because the new file is renamed over it and
  // the old one is not opened for writing.
  std::filesystem::permissions(ws / "old.txt", std::filesystem::perms(0444));
  test::write_raw(ws / "same.txt", "same");
  std::vector<PullFile> files{file("old.txt", "new"), file("same.txt", "same")};
  auto r = pull(files, true, true);
  EXPECT_TRUE(r.ok);
  // The file same.txt already has the expected hash, so it is neither fetched nor listed as
  // changed. Since old.txt existed before, it is changed but not created.
  EXPECT_EQ(r.changed, std::vector<std::string>{"old.txt"});
  EXPECT_TRUE(r.created.empty());
  EXPECT_TRUE(r.dirs_created.empty());
  EXPECT_EQ(test::read_raw(ws / "old.txt"), "new");
  EXPECT_EQ(test::mode_of(ws / "old.txt"), 0644u);
  // Now everything is current: no request and no event.
  server.clear_requests();
  // The first pull left its events in the list; without this the check for no events would fail.
  events.clear();
  auto again = pull(files, true);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.changed.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.empty());
  // An upper-case expected hash never matches: the file is fetched again.
  files[1].hash = crypto::sha256_hex("same");
  // Only the letters of the hash change, so it still names the same content. The comparison is by
  // exact text: it fails first against the file on disk, which causes the download, and then
  // against the downloaded bytes.
  for (auto& c : *files[1].hash) c = static_cast<char>(std::toupper(c));
  auto upper = pull({files[1]}, false);
  EXPECT_EQ(errors_of(upper), std::vector<std::string>{"same.txt: Downloaded content failed hash verification."});
}

// Targets are looked up folder by folder: a missing folder's files are all new, whatever order
// the request lists them in, and a current file beside them is still left alone.
TEST_F(Pulling, FilesOfMissingAndPresentFoldersInAnyOrder) {
  // The folders b and b/c exist, while a and b/c/d do not. The request mixes files of all of them,
  // so the result cannot depend on files of one folder standing together.
  std::filesystem::create_directories(ws / "b" / "c");
  test::write_raw(ws / "b" / "same.txt", "same");
  test::write_raw(ws / "top.txt", "same top");
  const std::vector<PullFile> files{file("a/x", "x"),           file("b/same.txt", "same"), file("a/y", "y"),
                                    file("b/new.txt", "new"),   file("top.txt", "same top"), file("b/c/d/z", "z"),
                                    file("b/c/d/w", "w"),       file("a/x2", "x2")};
  auto r = pull(files, false);
  EXPECT_TRUE(r.ok) << testing::PrintToString(errors_of(r));
  const std::vector<std::string> fresh{"a/x", "a/y", "b/new.txt", "b/c/d/z", "b/c/d/w", "a/x2"};
  EXPECT_EQ(r.changed, fresh);
  EXPECT_EQ(r.created, fresh);
  // A missing folder is listed once, however many requested files it holds: a has three and b/c/d
  // has two.
  EXPECT_EQ(r.dirs_created, (std::vector<std::string>{"a", "b/c/d"}));
  EXPECT_EQ(test::read_raw(ws / "a/x2"), "x2");
  EXPECT_EQ(test::read_raw(ws / "b/c/d/w"), "w");
  // Six requests for eight entries: the two current files cause none.
  EXPECT_EQ(requests_to("/api/files/content"), fresh.size());
}

TEST_F(Pulling, InjectedFaultsFailOnlyTheirFile) {
  // One faulty file stands between two good ones, as single downloads and once inside an archive.
  // The error text is compared by its beginning, because transport errors may carry further
  // details.
  struct Case {
    Fault fault;
    bool archive;
    std::string error;
  } cases[] = {
      {Fault::ServerError, false, "Server error (500)."},
      {Fault::WrongHash, false, "Downloaded content failed hash verification."},
      {Fault::WrongSize, false, "Downloaded content failed hash verification."},
      {Fault::Truncate, false, "error reading response body"},
      {Fault::Stall, false, "operation timed out"},
      {Fault::WrongHash, true, "Downloaded content failed hash verification."},
  };
  for (const auto& c : cases) {
    test::TempDir fresh;
    // The faulty file has an earlier, read-only version, so the checks below can tell an untouched
    // target from one that was replaced or had its mode changed.
    test::write_raw(fresh / "bad.bin", "previous");
    std::filesystem::permissions(fresh / "bad.bin", std::filesystem::perms(0444));
    std::vector<PullFile> files{file("one.txt", "1"), file("bad.bin", std::string(5000, 'b')), file("two.txt", "2")};
    // The store serves all cases, so the fault of the case before must go first.
    store->clear_faults();
    store->inject("bad.bin", c.fault);
    auto r = transfer::pull_files_impl(fresh.path().string(), files, {}, false,
                                       c.archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    ASSERT_EQ(r.errors.size(), 1u) << static_cast<int>(c.fault);
    EXPECT_EQ(r.errors[0].path, "bad.bin");
    EXPECT_TRUE(r.errors[0].error.starts_with(c.error)) << r.errors[0].error;
    // Both neighbours of the faulty file arrive, also the one requested after it.
    EXPECT_EQ(r.changed, (std::vector<std::string>{"one.txt", "two.txt"}));
    // The corrupted download never replaced its target and left no temporary file.
    EXPECT_EQ(test::read_raw(fresh / "bad.bin"), "previous");
    EXPECT_EQ(test::mode_of(fresh / "bad.bin"), 0444u);
    EXPECT_EQ(test::list_dir(fresh.path()), (std::vector<std::string>{"bad.bin", "one.txt", "two.txt"}));
  }
}

TEST_F(Pulling, BatchFaultsFailTheirBatchOnly) {
  // The files a and bad share a batch. A server error comes before any frame, so both fail. The
  // other faults strike at the second frame, when a has already been received and stays.
  struct Case {
    Fault fault;
    std::string argument;
    std::vector<std::string> errors;
  } cases[] = {
      {Fault::ServerError, "", {"a: Server error (500).", "bad: Server error (500)."}},
      {Fault::UnrequestedPath, "../escape", {"bad: malformed archive frame"}},
      {Fault::UnrequestedPath, "/tmp/escape", {"bad: malformed archive frame"}},
      {Fault::UnrequestedPath, "", {"bad: malformed archive frame"}},
      {Fault::Truncate, "", {"bad: archive stream interrupted"}},
  };
  for (const auto& c : cases) {
    test::TempDir fresh;
    std::vector<PullFile> files{file("a", "first"), file("bad", "second"), file("solo", "alone")};
    // The announced 1 GiB is far above the batch limit, so this file has a request of its own and
    // must survive whatever happens to the archive.
    files[2].size_bytes = 1ull << 30;  // a single download beside the batch
    store->clear_faults();
    store->inject("bad", c.fault, c.argument);
    auto r = transfer::pull_files_impl(fresh.path().string(), files, {}, false, server.url("/api/files/archive"),
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    EXPECT_EQ(errors_of(r), c.errors) << c.argument;
    EXPECT_EQ(test::read_raw(fresh / "solo"), "alone");
    // A frame path of "../escape" that was followed would create this file beside the workspace.
    EXPECT_FALSE(std::filesystem::exists(fresh.path().parent_path() / "escape"));
    for (const auto& name : test::list_dir(fresh.path())) EXPECT_FALSE(name.ends_with(".qv-download")) << name;
  }
}

TEST_F(Pulling, ProgressArrivesInOrderWithByteReportsEvery8MiB) {
  test::LongerReadTimeout patient;  // 9 MiB through TLS can outlast a loaded machine's second
  // The odd seven bytes keep the size off any round boundary, so the totals below cannot match by
  // rounding.
  const std::string big(9 * 1024 * 1024 + 7, 'g');
  std::vector<PullFile> files{file("big", big), file("s1", "one"), file("s2", "two!")};
  auto r = pull(files, false);
  ASSERT_TRUE(r.ok);
  // Three files finishing give three events, and the large one adds at least one report on the
  // way.
  ASSERT_GE(events.size(), 4u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, "pull");
    EXPECT_EQ(events[i].total, 3u);
    // The two small files hold 3 and 4 bytes, which makes the 7 added to the large file's size.
    EXPECT_EQ(events[i].bytes_total, big.size() + 7);
    if (i > 0) {
      // Files finish on parallel requests, yet the counters may not go back from one event to the
      // next. This holds only if each event is counted and delivered as one step.
      EXPECT_GE(events[i].done, events[i - 1].done);
      EXPECT_GE(events[i].bytes_done, events[i - 1].bytes_done);
    }
  }
  EXPECT_EQ(events.back().done, 3u);
  EXPECT_EQ(events.back().bytes_done, big.size() + 7);
  std::size_t byte_reports = 0;
  std::uint32_t last_done = 0;
  for (const auto& e : events) {
    // A finished file raises done, so an event with the same done as the one before is a report of
    // bytes alone. If done runs 0, 1, 2, 3, the first event equals the starting value and is the
    // one byte report.
    if (e.done == last_done) {
      ++byte_reports;
      EXPECT_EQ(e.path, "big");
    }
    last_done = e.done;
  }
  EXPECT_EQ(byte_reports, 1u);  // 9 MiB arrive: one report once 8 MiB are in, the rest with the file
}

TEST_F(Pulling, AtMostFourRequestsInFlight) {
  std::vector<PullFile> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(file("s" + std::to_string(i), "x"));
    // Announcing 1 GiB keeps these one-byte files out of the batches.
    files.back().size_bytes = 1ull << 30;  // single downloads
  }
  // With at most 500 files in a batch, 2500 files need five. Together with the ten single
  // downloads that makes fifteen requests competing for four places.
  for (int i = 0; i < 2500; ++i) files.push_back(file("b" + std::to_string(i), "y"));  // five batches
  test::LongerReadTimeout patient;  // the first requests wait for the fourth
  // The server holds the first requests back until four are open together. Without this, quick
  // answers could keep the peak below four, and the exact check at the end would depend on timing.
  store->gather_in_flight(4);
  store->reset_gauge();
  auto r = pull(files, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(requests_to("/api/files/archive"), 5u);
  EXPECT_EQ(store->max_in_flight(), 4);
}

TEST_F(Pulling, OneTargetIsNeverDownloadedTwiceAtOnce) {
  std::vector<PullFile> files{file("a/b", "same"), file("a/b", "same")};
  // The double slash is a different text for the same target on disk. The store gets the content
  // under this spelling too, because an archive request asks for files by their path.
  files[1].path = "a//b";
  store->put("a//b", "same");
  for (bool archive : {false, true}) {
    test::TempDir fresh;
    server.clear_requests();
    auto r = transfer::pull_files_impl(fresh.path().string(), files, {}, false,
                                       archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    // Of two entries for one target the later one is downloaded and the earlier one fails. One
    // request in total shows that the loser was not even asked for.
    EXPECT_EQ(errors_of(r), std::vector<std::string>{"a/b: Transfer task failed."});
    EXPECT_EQ(r.changed, std::vector<std::string>{"a//b"});
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Whatever an earlier run left at the temporary name is replaced by a new file, never written
// through, whether the download then succeeds or fails verification.
TEST_F(Pulling, LeftoversAtTheTemporaryNameAreNeverWrittenThrough) {
  enum class Left { Symlink, HardLink, Stale, Pipe };
  const struct {
    const char* name;
    Left left;
    bool good_hash;
  } cases[] = {
      {"link to an outside file", Left::Symlink, true},      {"hard link to an outside file", Left::HardLink, true},
      {"hard link, then a bad hash", Left::HardLink, false}, {"stale file", Left::Stale, true},
      {"stale file, then a bad hash", Left::Stale, false},   {"pipe", Left::Pipe, true},
  };
  for (bool archive : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (archive ? " (archive)" : " (single)"));
      test::TempDir outside;
      test::TempDir fresh;
      // The victim lies outside the workspace with mode 0600, so both a write and a chmod that
      // went through a link would show in the checks below.
      test::write_raw(outside / "victim", "private");
      ::chmod((outside / "victim").c_str(), 0600);
      std::filesystem::create_directories(fresh / "d");
      // The target's name with the suffix appended, put there before the pull starts.
      const auto temp = fresh / "d/f.qv-download";
      // Each leftover fails differently if it is reused. Links lead to the victim's bytes, the
      // stale text is longer than the new file and would leave a tail, and opening a pipe for
      // writing waits until somebody reads it.
      switch (c.left) {
        case Left::Symlink: std::filesystem::create_symlink(outside / "victim", temp); break;
        case Left::HardLink: std::filesystem::create_hard_link(outside / "victim", temp); break;
        case Left::Stale: test::write_raw(temp, "left over from an earlier run, longer than the file"); break;
        case Left::Pipe: ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); break;
      }
      store->clear_faults();
      auto f = file("d/f", "data");
      // The fault is set after the file is stored, so the request expects the right hash while the
      // server's answer cannot match it.
      if (!c.good_hash) store->inject("d/f", Fault::WrongHash);
      auto r = transfer::pull_files_impl(fresh.path().string(), {f}, {}, false,
                                         archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                         pinned_http::TrustMode::ca(), cache, std::nullopt);
      EXPECT_EQ(r.ok, c.good_hash) << testing::PrintToString(errors_of(r));
      EXPECT_EQ(test::read_raw(outside / "victim"), "private");
      EXPECT_EQ(test::mode_of(outside / "victim"), 0600u);
      // After a failed check the folder is empty: the new temporary file is gone and so is the
      // leftover that stood there before.
      EXPECT_EQ(test::list_dir(fresh / "d"), c.good_hash ? std::vector<std::string>{"f"} : std::vector<std::string>{});
      if (c.good_hash) {
        EXPECT_EQ(test::read_raw(fresh / "d/f"), "data");
        EXPECT_EQ(test::mode_of(fresh / "d/f"), 0444u);
      }
    }
  }
}

// A target whose name is another target's name with ".qv-download" appended is a file like any
// other: each arrives with its own bytes, in any order, also when one is already current.
TEST_F(Pulling, ATargetNamedLikeASiblingsTemporaryGetsNeitherOnesBytes) {
  // The cases vary which of the two comes first, because a shared temporary name does harm only at
  // certain moments: the file x could take over the sibling's bytes, or its rename could take the
  // sibling away.
  const struct {
    const char* name;
    bool archive;
    bool sibling_first;
    bool sibling_current;  // already on disk with the server's bytes
  } cases[] = {
      {"archive, sibling first", true, true, false},
      {"archive, sibling last", true, false, false},
      {"single downloads", false, true, false},
      {"archive, sibling current", true, true, true},
      {"single downloads, sibling current", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir fresh;
    auto x = file("x", "the file x");
    auto sibling = file("x.qv-download", "a file of its own");
    // A current sibling is not downloaded, so no transfer defends its name. Neither the download
    // of x nor the clearing of leftovers may touch it.
    if (c.sibling_current) test::write_raw(fresh / "x.qv-download", "a file of its own");
    const auto files = c.sibling_first ? std::vector<PullFile>{sibling, x} : std::vector<PullFile>{x, sibling};
    auto r = transfer::pull_files_impl(fresh.path().string(), files, {}, false,
                                       c.archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    EXPECT_TRUE(r.ok) << testing::PrintToString(errors_of(r));
    EXPECT_EQ(test::read_raw(fresh / "x"), "the file x");
    EXPECT_EQ(test::read_raw(fresh / "x.qv-download"), "a file of its own");
    EXPECT_EQ(test::list_dir(fresh.path()), (std::vector<std::string>{"x", "x.qv-download"}));
  }
}

// After a pull that was killed, what it left is gone once a later pull handles those folders:
// temporaries of files pulled again, of files the server no longer holds, links and pipes of
// that name alike. Folders of that name, requested files of that name and other folders stay.
TEST_F(Pulling, LeftoverTemporariesGoFromTheFoldersAPullHandles) {
  for (bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archive" : "single");
    test::TempDir fresh, outside;
    test::write_raw(outside / "victim", "private");
    // This is a folder, and an empty one, so it would be easy to remove by mistake; the suffix
    // alone must not be enough.
    std::filesystem::create_directories(fresh / "d/kept.qv-download");
    test::write_raw(fresh / "a.txt.qv-download", "half of a");
    // Temporary names may also carry eight hexadecimal digits before the suffix, and these must be
    // recognised as well.
    test::write_raw(fresh / "d/b.bin.1a2b3c4d.qv-download", "half of b");
    // Nothing in the request refers to gone.txt, so its leftover can be found only by looking
    // through the folder, not by deriving names from the requested files.
    test::write_raw(fresh / "d/gone.txt.qv-download", "half of a file deleted since");
    std::filesystem::create_symlink(outside / "victim", fresh / "d/link.qv-download");
    ASSERT_EQ(::mkfifo((fresh / "d/pipe.qv-download").c_str(), 0600), 0);
    // No requested file lies in this folder, so the pull has no business there and its leftover
    // stays.
    test::write_raw(fresh / "other/c.txt.qv-download", "not a folder of this pull");
    // This name has the suffix but is requested as a file. It must be replaced with the server's
    // bytes, not cleared away as a leftover.
    test::write_raw(fresh / "mine.qv-download", "old bytes");

    auto r = transfer::pull_files_impl(fresh.path().string(),
                                       {file("a.txt", "a"), file("d/b.bin", "b"), file("mine.qv-download", "its own")},
                                       {}, false, archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                       pinned_http::TrustMode::ca(), cache, std::nullopt);
    EXPECT_TRUE(r.ok) << testing::PrintToString(errors_of(r));
    EXPECT_EQ(test::list_dir(fresh.path()), (std::vector<std::string>{"a.txt", "d", "mine.qv-download", "other"}));
    EXPECT_EQ(test::list_dir(fresh / "d"), (std::vector<std::string>{"b.bin", "kept.qv-download"}));
    EXPECT_EQ(test::list_dir(fresh / "other"), std::vector<std::string>{"c.txt.qv-download"});
    EXPECT_EQ(test::read_raw(fresh / "mine.qv-download"), "its own");
    // The link itself was removed, and the file it pointed to was left alone.
    EXPECT_EQ(test::read_raw(outside / "victim"), "private");
  }
}

// The old target is replaced by the rename alone: its own mode (and that of any file it is linked
// to) never changes, and a folder in the way fails its file and keeps its mode and contents.
TEST_F(Pulling, ReplacingATargetNeverChangesTheOldOnesMode) {
  enum class Target { LinkedPrivateFile, ReadOnlyFile, Folder };
  const struct {
    const char* name;
    Target target;
    bool writable;
  } cases[] = {
      {"hard link to a private file", Target::LinkedPrivateFile, false},
      {"hard link to a private file, writable", Target::LinkedPrivateFile, true},
      {"read-only file", Target::ReadOnlyFile, false},
      {"folder", Target::Folder, false},
      {"folder, writable", Target::Folder, true},
  };
  for (bool archive : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (archive ? " (archive)" : " (single)"));
      test::TempDir outside;
      test::TempDir fresh;
      test::write_raw(outside / "private", "secret");
      ::chmod((outside / "private").c_str(), 0600);
      const auto target = fresh / "t";
      switch (c.target) {
        // Both names share one file, so a chmod or a write through the target would show on the
        // private file outside.
        case Target::LinkedPrivateFile: std::filesystem::create_hard_link(outside / "private", target); break;
        case Target::ReadOnlyFile:
          test::write_raw(target, "old");
          ::chmod(target.c_str(), 0444);
          break;
        // A file cannot be renamed over a folder, so this case must fail. The mode 0750 would show
        // a change made in preparation for the replacement.
        case Target::Folder:
          test::write_raw(target / "inner", "kept");
          ::chmod(target.c_str(), 0750);
          break;
      }
      auto r = transfer::pull_files_impl(fresh.path().string(), {file("t", "new")}, {}, c.writable,
                                         archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                         pinned_http::TrustMode::ca(), cache, std::nullopt);
      // The rename gives the target's name to a new file, while the old one lives on under its
      // outside name with its own bytes and mode.
      EXPECT_EQ(test::read_raw(outside / "private"), "secret");
      EXPECT_EQ(test::mode_of(outside / "private"), 0600u);
      if (c.target == Target::Folder) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(test::mode_of(target), 0750u);
        EXPECT_EQ(test::read_raw(target / "inner"), "kept");
      } else {
        EXPECT_TRUE(r.ok) << testing::PrintToString(errors_of(r));
        EXPECT_EQ(test::read_raw(target), "new");
        // The new file takes its mode from the writable flag alone, not from the file it replaces.
        EXPECT_EQ(test::mode_of(target), c.writable ? 0644u : 0444u);
      }
      // Also holds for the folder cases, where the download was complete and only the rename
      // failed: the temporary file is cleared away.
      EXPECT_EQ(test::list_dir(fresh.path()), std::vector<std::string>{"t"});
    }
  }
}

TEST_F(Pulling, WholePullRefusals) {
  auto other = file("x", "x");
  // One address on another host refuses the whole pull, including the file whose address is fine.
  other.url = "https://example.invalid/api/files/content?path=x";
  EXPECT_EQ(errors_of(pull({file("a", "a"), other}, false)),
            std::vector<std::string>{": transfer URLs span more than one server origin"});
  // With neither files nor an archive address there is no origin at all, which gives the same
  // error. The next call has an archive address to supply one and succeeds with nothing to do.
  EXPECT_EQ(errors_of(pull({}, false)), std::vector<std::string>{": transfer URLs span more than one server origin"});
  auto empty = pull({}, true);
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(events.empty());
  // An invalid path fails its own entry only, and the valid one beside it is still downloaded.
  auto invalid = pull({file("../up", "u"), file("ok", "fine")}, false);
  EXPECT_EQ(errors_of(invalid), std::vector<std::string>{"../up: Invalid path."});
  EXPECT_EQ(invalid.changed, std::vector<std::string>{"ok"});
  EXPECT_EQ(transfer::to_json(invalid.errors[0]).dump(), R"({"path":"../up","error":"Invalid path."})");
  // The exact text fixes the key names and their order, with dirsCreated in camel case.
  EXPECT_EQ(invalid.to_json().dump(),
            R"({"ok":false,"changed":["ok"],"created":["ok"],"dirsCreated":[],"errors":[{"path":"../up","error":"Invalid path."}]})");
}

TEST_F(Pulling, AbandoningAPullReleasesItsClaim) {
  std::vector<PullFile> files{file("slow", "s")};
  // The stalled answer keeps the first pull running, and with it the claim on the workspace, while
  // the second one is tried.
  store->inject("slow", Fault::Stall);
  std::stop_source stop;
  // Written by the thread and read only after join, so it needs no lock.
  std::optional<PullResult> first;
  std::thread t([&] { first = pull(files, false, false, stop.get_token()); });
  // Gives the thread time to take its claim; otherwise the second pull could come first and be the
  // one that stalls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(errors_of(pull(files, false)), std::vector<std::string>{": A pull is already running for this workspace."});
  // The stop request ends the stalled download, so join returns and the claim is given up together
  // with the first pull.
  stop.request_stop();
  t.join();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->ok);
  store->clear_faults();
  // With the fault cleared, success depends only on the claim having been released.
  EXPECT_TRUE(pull(files, false).ok);
}

TEST(PullPayload, ReadsThePageRecord) {
  // A null hash or archive address reads as absent, an unknown key is ignored, and a missing
  // writable means false.
  auto p = json::parse_record<transfer::PullPayload>(
      R"({"folderPath":"/w","files":[{"path":"a","url":"u","hash":null,"sizeBytes":3}],"archiveUrl":null,"x":1})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->files[0].size_bytes, 3u);
  EXPECT_FALSE(p->archive_url);
  EXPECT_FALSE(p->writable);
  // Sizes are unsigned, so a negative one refuses the whole record instead of wrapping to a huge
  // value.
  EXPECT_FALSE(json::parse_record<transfer::PullPayload>(R"({"folderPath":"/w","files":[{"path":"a","url":"u","sizeBytes":-1}]})"));
  EXPECT_EQ(json::parse_record<transfer::PullPayload>(R"({"files":[]})").error(), "missing field `folderPath`");
}

}  // namespace
}  // namespace tessary

namespace tessary {
namespace {

// Writes every field, with null for the absent ones, so that two payloads can be compared as one
// text and a difference in any field shows in the failure message.
std::string record_text(const transfer::PullPayload& p) {
  json::Value files = json::Value::array();
  for (const auto& f : p.files) {
    files.push_back({{"path", f.path}, {"url", f.url}, {"hash", f.hash ? json::Value(*f.hash) : json::Value()},
                     {"sizeBytes", f.size_bytes ? json::Value(*f.size_bytes) : json::Value()}});
  }
  return json::Value{{"folderPath", p.folder_path}, {"files", files}, {"headers", p.headers}, {"writable", p.writable},
                     {"archiveUrl", p.archive_url ? json::Value(*p.archive_url) : json::Value()}}
      .dump();
}

// The one-pass reader takes the page's usual requests as the record reader does, and leaves
// everything else to it.
TEST(PullPayload, ThePlainReaderReadsWhatTheRecordReaderReads) {
  // The refused rows include negative and fractional sizes, missing or repeated keys, array forms,
  // and text that is cut short or followed by more.
  const struct {
    std::string text;
    bool plain;  // taken by the one-pass reader
  } cases[] = {
      {R"({"folderPath":"/w","files":[{"path":"a","url":"u","hash":"h","sizeBytes":3},{"path":"b/c","url":"v"}],"headers":{"Authorization":"Bearer t"},"writable":true,"archiveUrl":"z"})", true},
      {R"({"x":[1,{"y":2}],"files":[{"sizeBytes":null,"hash":null,"url":"u","path":"a","extra":{}}],"archiveUrl":null,"folderPath":"/w"})", true},
      {R"({"folderPath":"/w","files":[{"path":"caf\u00e9 \"q\"","url":"u"}],"headers":{"A":"1","A":"2"}})", true},
      {R"({"folderPath":"/w","files":[]})", true},
      {R"({"folderPath":"/w","files":[{"path":"a","url":"u","sizeBytes":-1}]})", false},
      {R"({"folderPath":"/w","files":[{"path":"a","url":"u","sizeBytes":1.5}]})", false},
      {R"({"folderPath":"/w","files":[{"path":"a"}]})", false},
      {R"({"folderPath":"/w","files":[["a","u",null,1]]})", false},
      {R"({"folderPath":"/w","files":[{"path":"a","path":"b","url":"u"}]})", false},
      {R"({"folderPath":"/w","files":[{"path":"a\u0000b","url":"u"}]})", false},
      {R"({"folderPath":"/w","files":[],"writable":null})", false},
      {R"({"folderPath":"/w","files":[],"headers":{"A":1}})", false},
      {R"({"folderPath":"/w","files":[]} x)", false},
      {R"({"folderPath":"/w","files":[])", false},  // the request around it must not complete it
      {R"({"files":[]})", false},
      {R"(["/w",[]])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = transfer::PullPayload::read_plain(c.text);
    // An empty result means that the one-pass reader declines the text, which is not a verdict
    // that the text is invalid.
    ASSERT_EQ(plain.has_value(), c.plain);
    // Read in place inside the request, as the dispatcher hands it over: the same outcome.
    const std::string head = R"({"payload":)";
    std::string request = head + c.text + R"(,"onProgress":{"channel":1}})";
    // The reader may look at bytes past the end of its view, so the string gets at least
    // kReadAhead bytes of room. This must come before the view is taken, since reserve may move
    // the buffer.
    request.reserve(request.size() + json::kReadAhead);
    // The second argument is the room after the payload up to the string's capacity. The opening
    // text has 11 bytes, so a payload of 30 bytes in a capacity of 200 leaves 159.
    const auto in_place = transfer::PullPayload::read_plain(std::string_view(request).substr(head.size(), c.text.size()),
                                                            request.capacity() - head.size() - c.text.size());
    ASSERT_EQ(in_place.has_value(), c.plain);
    // A declined text has no payload to compare, so the remaining checks concern accepted texts
    // only.
    if (!plain) continue;
    EXPECT_EQ(record_text(*in_place), record_text(*plain));
    const auto record = json::parse_record<transfer::PullPayload>(c.text);
    // Whatever the one-pass reader accepts, the record reader must accept too, and both must yield
    // the same fields.
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record_text(*plain), record_text(*record));
  }
}

// The answer's and the progress events' texts are the compact forms of their JSON values, for any
// path the system may name.
TEST(PullResult, AnswerAndProgressTextsAreTheCompactValues) {
  // Holds a byte that is not valid UTF-8, quotes, a backslash and a control character, the places
  // where a hand-written text could differ from the JSON library's.
  const std::string odd = "bad\xff name \"q\" \\ \x01";
  PullResult empty;
  PullResult full{false, {"a", odd, "日本"}, {odd}, {"d", "d/e"}, {{"", "whole"}, {odd, "it \"failed\""}}};
  // to_text is checked against the JSON form for a default result and for one with several entries
  // in its lists, so both empty lists and the commas between items are covered.
  for (const auto& r : {empty, full}) EXPECT_EQ(r.to_text(), json::compact(r.to_json()));
  // The second event carries the largest 32-bit and 64-bit unsigned values, which would come out
  // wrong if a counter passed through a signed or floating type.
  for (const auto& e : {TransferProgress{"pull", odd, 1, 2, 3, 4},
                        TransferProgress{"upload", "a/b", 0, 4294967295u, 0, 18446744073709551615ull}}) {
    EXPECT_EQ(transfer::to_text(e), json::compact(transfer::to_json(e)));
  }
}

}  // namespace
}  // namespace tessary
