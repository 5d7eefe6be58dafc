// Uploads against the test server over TLS: outcomes in request order, the server's reply shapes,
// missing files, the origin rule and the limit of four.
#include <gtest/gtest.h>

#include "files.hpp"
#include "state/crypto.hpp"
#include "test_server_trust.hpp"
#include "test_support.hpp"
#include "transfer/transfer.hpp"
#include "workspace/beneath.hpp"

namespace tessary {
namespace {

using transfer::TransferProgress;
using transfer::UploadFile;
using transfer::UploadOutcome;
using transfer::UploadResult;

// The store is shared with the routes registered on the server, so a test can set limits on it and
// inspect what arrived. Progress events are collected under a mutex, which keeps the vector intact
// whichever thread reports them.
struct Uploading : ::testing::Test {
  testserver::Server server;
  std::shared_ptr<testserver::FileStore> store = std::make_shared<testserver::FileStore>();
  test::TempDir ws;
  std::mutex events_mutex;
  std::vector<TransferProgress> events;

  Uploading() {
    testserver::register_file_routes(server, store);
    // The last part of the path picks the reply, so each file in one upload can meet a different
    // server answer simply through its URL.
    server.route("POST", "/reply/*", [](const testserver::Request& r) {
      const auto what = r.path.substr(std::string_view("/reply/").size());
      if (what == "empty") return testserver::Reply::json(200, "{}");
      if (what == "conflict") return testserver::Reply::json(409, R"({"error":"locked by someone"})");
      if (what == "html") return testserver::Reply::text(502, "<html>bad gateway</html>");
      if (what == "broken" || what == "broken-json") {
        // A body that promises more than it sends: the connection breaks after the first piece.
        testserver::Reply r;
        r.content_type = "application/json";
        // The length promised is 100 bytes, but the single piece holds 12. The flag makes the
        // first call return that piece and the second end the stream, so the client sees valid
        // JSON followed by a broken connection.
        r.stream = testserver::Reply::Stream{100, [sent = false]() mutable -> std::optional<testserver::Reply::Piece> {
          if (std::exchange(sent, true)) return std::nullopt;
          return testserver::Reply::Piece{{}, R"({"hash":"x"})"};
        }};
        // Same broken body under an error status, to show that the status reported is the one
        // received.
        if (what == "broken-json") r.status = 409;
        return r;
      }
      // Reached by any other name, such as "500" below. The status says failure but the body
      // carries a hash, and the client is expected to go by the hash.
      return testserver::Reply::json(500, R"({"hash":"stored anyway"})");
    });
  }

  // No bytes means nothing is written and no size is declared, which serves both for missing files
  // and for paths a test has prepared itself. An empty string is different: it writes a real file
  // and declares size 0.
  UploadFile file(const std::string& path, std::optional<std::string> bytes, std::string endpoint = "/api/files/upload") {
    if (bytes) test::write_raw(ws / path, *bytes);
    return UploadFile{path, server.url(endpoint), bytes ? std::optional<std::uint64_t>(bytes->size()) : std::nullopt};
  }

  UploadResult upload(const std::vector<UploadFile>& files) {
    return transfer::upload_files_impl(ws.path().string(), files, {{"Authorization", "Bearer t"}},
                                       pinned_http::TrustMode::ca(), [this](TransferProgress e) {
                                         std::lock_guard lock(events_mutex);
                                         events.push_back(std::move(e));
                                       });
  }
};

TEST_F(Uploading, OneOutcomePerFileInRequestOrder) {
  std::vector<UploadFile> files;
  std::vector<std::string> contents;
  // Sizes run from 0 to 240000 bytes, so the first file is empty. Each has its own letter, so no
  // two non-empty files share a hash and a mix-up between results would be noticed.
  for (int i = 0; i < 9; ++i) {
    contents.push_back(std::string(static_cast<std::size_t>(i) * 30000, static_cast<char>('a' + i)));
    files.push_back(file("f" + std::to_string(i), contents.back()));
  }
  files[3].size_bytes.reset();  // the outcome's size comes from the file itself
  test::LongerReadTimeout patient;  // the first requests wait for the fourth
  // Requests are held until four are under way. Without this, quick uploads might finish before
  // they overlap, and the exact check for four further down would depend on timing.
  store->gather_in_flight(4);
  store->reset_gauge();
  auto r = upload(files);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.results.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(r.results[i], (UploadOutcome{files[i].path, crypto::sha256_hex(contents[i]), contents[i].size(), std::nullopt}));
    EXPECT_EQ(store->uploaded(crypto::sha256_hex(contents[i])), contents[i]);
  }
  EXPECT_EQ(store->max_in_flight(), 4);
  // One event per file, counters in order, the total from the request's sizes.
  ASSERT_EQ(events.size(), 9u);
  // The counter follows the order of the events, not that of the files, since uploads running side
  // by side may finish in any order.
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(events[i].kind, "upload");
    EXPECT_EQ(events[i].done, i + 1);
    // The sizes add up to (0+1+...+8) * 30000 = 1080000. File 3 declared none, so its 90000 bytes
    // are missing from the total, which leaves 990000.
    EXPECT_EQ(events[i].bytes_total, 36u * 30000 - 3 * 30000);
  }
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.header("content-type"), "application/octet-stream");
    // A declared length that matches the body holds for file 3 too, although its request gave no
    // size.
    EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));
    EXPECT_FALSE(req.header("expect"));
    EXPECT_EQ(req.header("authorization"), "Bearer t");
  }
  EXPECT_EQ(r.to_json().dump().substr(0, 30), R"({"ok":true,"results":[{"path":)");
}

TEST_F(Uploading, ReplyShapesAndMissingFiles) {
  // A path that climbs out of the workspace gets the same answer as a missing file. The empty file
  // is a normal upload with size 0, and must not be confused with a missing one.
  std::vector<UploadFile> files{file("empty", "", "/reply/empty"), file("c", "c", "/reply/conflict"),
                                file("h", "h", "/reply/html"),     file("s", "s", "/reply/500"),
                                file("gone", std::nullopt),        file("../up", std::nullopt),
                                file("zero", ""),                  file("b", "b", "/reply/broken"),
                                file("bj", "b", "/reply/broken-json")};
  auto r = upload(files);
  EXPECT_FALSE(r.ok);
  // An error text in the JSON is passed on as it is. Without readable JSON the message names the
  // status, and a complete JSON object with neither hash nor error gives the general "Upload
  // failed."
  const std::vector<UploadOutcome> want{
      {"empty", std::nullopt, std::nullopt, "Upload failed."},
      {"c", std::nullopt, std::nullopt, "locked by someone"},
      {"h", std::nullopt, std::nullopt, "Server error (502)."},
      {"s", "stored anyway", 1, std::nullopt},
      {"gone", std::nullopt, std::nullopt, "File not found in workspace."},
      {"../up", std::nullopt, std::nullopt, "File not found in workspace."},
      {"zero", crypto::sha256_hex(""), 0, std::nullopt},
      {"b", std::nullopt, std::nullopt, "Server error (200)."},  // a reply body that breaks off counts as empty
      {"bj", std::nullopt, std::nullopt, "Server error (409)."},
  };
  EXPECT_EQ(r.results, want);
  // Fields without a value are left out of the JSON instead of being written as null.
  EXPECT_EQ(r.results[2].to_json().dump(), R"({"path":"h","error":"Server error (502)."})");
  EXPECT_EQ(r.results[3].to_json().dump(), R"({"path":"s","hash":"stored anyway","sizeBytes":1})");
  // Files that fail count as progress too, including those that were not found and so had nothing
  // to send.
  EXPECT_EQ(events.size(), 9u);
}

TEST_F(Uploading, MixedOriginsOrNoFilesSendNothing) {
  auto a = file("a", "a");
  auto b = file("b", "b");
  // One foreign URL refuses the whole batch, including the file whose own URL is fine. The
  // .invalid domain is reserved and does not resolve, so the name itself cannot lead to a real
  // host.
  b.url = "https://elsewhere.invalid/api/files/upload";
  auto r = upload({a, b});
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.results.size(), 2u);
  for (const auto& o : r.results) EXPECT_EQ(o.error, "transfer URLs span more than one server origin");
  EXPECT_TRUE(server.requests().empty());
  // An empty request is not a success: ok is false although there is no outcome to carry an error.
  auto none = upload({});
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(events.empty());
}

// Only the workspace's own files are sent: a link, or a file reached through a linked folder, is
// refused whether it points inside or outside, with the openat2 path and with the fallback walk.
TEST_F(Uploading, LinksAreNeverFollowed) {
  test::TempDir outside;
  test::write_raw(outside / "secret", "outside bytes");
  // Both outside files hold the same bytes, so the single hash lookup at the end covers a leak
  // through either of them.
  test::write_raw(outside / "dir/inner", "outside bytes");
  test::write_raw(ws / "real", "inside");
  test::write_raw(ws / "sub/real", "inside");
  std::filesystem::create_symlink(outside / "secret", ws / "out-link");
  std::filesystem::create_symlink(ws / "real", ws / "in-link");
  std::filesystem::create_symlink(outside / "dir", ws / "out-dir");
  std::filesystem::create_symlink(ws / "sub", ws / "in-dir");
  for (bool walk : {false, true}) {
    // The switch outlives this test, so it is put back right after the upload, before any check
    // runs.
    beneath::testing::force_walk(walk);
    store->clear_faults();
    std::vector<UploadFile> files;
    // In order: two links as the last part, two files reached through a linked folder, a plain
    // file in a real folder, a folder in place of a file, and a path whose parent does not exist.
    // The plain file must succeed, or refusing everything would pass as well.
    for (auto p : {"out-link", "in-link", "out-dir/inner", "in-dir/real", "sub/real", "sub", "missing/x"})
      files.push_back(file(p, std::nullopt));
    auto r = upload(files);
    beneath::testing::force_walk(false);
    std::vector<std::optional<std::string>> errors;
    for (const auto& o : r.results) errors.push_back(o.error);
    const std::vector<std::optional<std::string>> want{
        "is a symbolic link", "is a symbolic link", "is a symbolic link", "is a symbolic link",
        std::nullopt,         "File not found in workspace.", "File not found in workspace."};
    EXPECT_EQ(errors, want) << (walk ? "walk" : "openat2");
  }
  EXPECT_FALSE(store->uploaded(crypto::sha256_hex("outside bytes")));
}

}  // namespace
}  // namespace tessary
