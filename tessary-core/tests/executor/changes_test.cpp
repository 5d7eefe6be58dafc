// The rules and texts of submit, revert, checkout and rollback, on their own.
#include <gtest/gtest.h>

#include "executor/changes.hpp"

namespace tessary::executor {
namespace {

using status::FileStatus;

TEST(ExecutorChanges, HintsForTargetsThatCannotBeSubmittedComeSorted) {
  // The entries are deliberately out of order. c.txt is merely modified and can be submitted, so
  // it yields no hint; the other three come back sorted by path.
  const std::vector<std::pair<std::string, FileStatus>> entries{
      {"b.txt", status::LockedByOther{"bob"}},
      {"c.txt", status::Modified{}},
      {"a.txt", status::Outdated{false, 4}},
      {"d.txt", status::LockedByMeElsewhere{"desk"}},
  };
  EXPECT_EQ(unsubmittable_target_hints(entries),
            (std::vector<std::string>{
                "a.txt changed on the server since you last synced \u2014 run 'pull a.txt' first",
                "b.txt is checked out by bob \u2014 you can't submit it",
                "d.txt is checked out by you on desk \u2014 submit from that device or force-unlock it",
            }));
  EXPECT_TRUE(unsubmittable_target_hints({{"x", status::NotAdded{}}}).empty());
}

TEST(ExecutorChanges, NamingAndStaleBlocksNameTheFirstOffender) {
  // The second field of each entry is the content hash, which may be missing, as for b.txt.
  const status::ServerFiles server{{"Docs/Readme.md", {1, "h1", 1}}, {"a.txt", {2, "h2", 1}}, {"b.txt", {2, std::nullopt, 1}}};
  // The clash is with a folder that is not listed itself but implied by "Docs/Readme.md". Just the
  // first offending path in argument order is named.
  EXPECT_EQ(submit_naming_block({"docs/new.md", "z/con.txt"}, server),
            "cannot submit: docs/new.md has a naming issue (clashes with \u201cDocs\u201d when case or accents are "
            "ignored); rename it first.");
  // The check ends at the opening bracket, so the wording of the reason for the colon is left open
  // here.
  EXPECT_TRUE(submit_naming_block({"ok.txt", "bad:name"}, server)->starts_with("cannot submit: bad:name has a naming issue ("));
  // Neither name is on the server: paths submitted together are checked against each other as
  // well.
  EXPECT_EQ(submit_naming_block({"ok.txt", "Ok.TXT"}, server),
            "cannot submit: ok.txt has a naming issue (clashes with \u201cOk.TXT\u201d when case or accents are "
            "ignored); rename it first.");
  EXPECT_EQ(submit_naming_block({"new/x.txt"}, server), std::nullopt);

  const config::SyncedManifest manifest{{"a.txt", "old"}, {"b.txt", "old"}, {"c.txt", std::nullopt}};
  // No server hash, no base, or not on the server: never outdated here.
  EXPECT_EQ(submit_stale_block({"b.txt", "c.txt", "new.txt", "a.txt"}, manifest, server),
            "cannot submit: a.txt is outdated; run 'pull a.txt' first.");
  EXPECT_EQ(submit_stale_block({"b.txt"}, manifest, server), std::nullopt);
}

TEST(ExecutorChanges, BaseHashPrefersTheSyncedBase) {
  const status::ServerFiles server{{"a", {1, "srv", 1}}, {"b", {1, std::nullopt, 1}}};
  const config::SyncedManifest manifest{{"a", std::nullopt}, {"c", "base"}};
  // The order is synced base, then server hash, then nothing. "c" uses its base although the
  // server does not list it, and "b" gets nothing because its server entry has no hash.
  EXPECT_EQ(submit_base_hash("a", manifest, server), "srv");  // a null base falls back to the server
  EXPECT_EQ(submit_base_hash("b", manifest, server), std::nullopt);
  EXPECT_EQ(submit_base_hash("c", manifest, server), "base");
  EXPECT_EQ(submit_base_hash("d", manifest, server), std::nullopt);
}

TEST(ExecutorChanges, SubmitRepliesAreReadLeniently) {
  // Unusable parts are dropped one by one instead of failing the whole reply. Of the four
  // conflicts, the one without a path and the bare 5 go, while "d" stays with an empty reason,
  // which later prints as "d ()".
  const auto r = parse_submit_response(json::Value::parse(
      R"({"revision":7,"submitted":["a",3,"b"],"submittedFolders":"x",
          "conflicts":[{"path":"c","reason":"locked"},{"reason":"no path"},{"path":"d"},5]})"));
  EXPECT_EQ(r.revision, 7u);
  EXPECT_EQ(r.submitted, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.submitted_folders.empty());
  EXPECT_EQ(r.conflicts, (std::vector<std::pair<std::string, std::string>>{{"c", "locked"}, {"d", ""}}));
  EXPECT_EQ(submit_success_message(7, 2, r.conflicts),
            "Submitted revision 7: 2 file(s). 2 file(s) could not be submitted: c (locked), d ().");
  EXPECT_EQ(submit_success_message(1, 1, {}), "Submitted revision 1: 1 file(s).");
  // A revision counts only as a non-negative whole number; a negative, a fraction, a numeric
  // string and a null reply each leave it unset.
  for (const char* bad : {R"({"revision":-1})", R"({"revision":1.5})", R"({"revision":"3"})", "null"}) {
    EXPECT_EQ(parse_submit_response(json::Value::parse(bad)).revision, std::nullopt) << bad;
  }
  EXPECT_EQ(submit_rejected_message({}), "submit rejected: no changes were accepted.");
  EXPECT_EQ(submit_rejected_message(r.conflicts), "submit rejected: 2 conflict(s): c (locked), d ().");
}

TEST(ExecutorChanges, SubmitRecordsOnlyWhatTheServerAccepted) {
  // The three lists are added files, deleted files and folder marks, in that order.
  config::Changelist cl{{"a.txt", "kept-add"}, {"c.txt", "kept-del"}, {"gone", "other"}};
  config::SyncedManifest manifest{{"b.txt", "old-b"}, {"c.txt", "old-c"}, {"kept-del", "k"}};
  // Accepted paths leave the changelist, and the hashes in the last argument become their new
  // base. c.txt was accepted as a delete and has no hash, so its manifest entry is erased;
  // "kept-del" was not accepted and keeps both its mark and its base.
  apply_submit_persistence(cl, manifest, {"a.txt", "b.txt", "c.txt"}, {"gone"}, {{"a.txt", "ha"}, {"b.txt", "hb"}});
  EXPECT_EQ(cl, (config::Changelist{{"kept-add"}, {"kept-del"}, {"other"}}));
  EXPECT_EQ(manifest, (config::SyncedManifest{{"a.txt", "ha"}, {"b.txt", "hb"}, {"kept-del", "k"}}));

  // Failures are given with b first and come out sorted by path, in the text and the data alike.
  const auto out = submit_upload_failure_output({{"b", "Upload failed."}, {"a", "is a symbolic link"}});
  EXPECT_EQ(out.human, "submit failed: could not upload a: is a symbolic link, b: Upload failed.");
  EXPECT_EQ(json::compact(out.data),
            R"({"failures":[{"error":"is a symbolic link","path":"a"},{"error":"Upload failed.","path":"b"}]})");
  EXPECT_EQ(out.code, 1);
  EXPECT_TRUE(out.changed.empty());
}

TEST(ExecutorChanges, RevertLiftsFolderMarksOnlyForWhatCameBack) {
  config::Changelist cl{{"n.txt"}, {"d/e/f.txt", "d/g.txt", "x.txt"}, {"d", "d/e", "dx", "other"}};
  // d/e/f.txt came back, so its own mark and those of both folders above it, "d" and "d/e", are
  // lifted; a folder mark left in place would still cover the restored file. d/g.txt failed and
  // stays marked. "dx" shares the first letter but is no parent folder, so it stays too.
  apply_revert_unmarks(cl, {"n.txt"}, {"d/e/f.txt", "d/g.txt"}, {{"d/g.txt", "Server error (500)."}});
  EXPECT_EQ(cl, (config::Changelist{{}, {"d/g.txt", "x.txt"}, {"dx", "other"}}));
  // Both paths are named, sorted, but the bracket holds one reason, that of the first path in
  // sorted order.
  EXPECT_EQ(revert_pull_failure_message({{"b", "second"}, {"a", "first"}}),
            "revert: failed to restore a, b (first); these paths stay marked in the changelist and any locks on them "
            "are kept \u2014 re-running 'revert' will retry them.");
}

TEST(ExecutorChanges, CheckoutAndRollbackTexts) {
  // The flag tells whether the locks were given back. If they were, the paths are left out; if
  // not, they are listed, because the user still holds them.
  EXPECT_EQ(checkout_failure_message("failed to download content (a: x)", true, {"a", "b"}),
            "checkout failed: failed to download content (a: x); the just-acquired lock(s) were released \u2014 "
            "re-running 'checkout' is safe.");
  EXPECT_EQ(checkout_failure_message("e", false, {"a", "b"}),
            "checkout failed: e; the lock(s) on a, b are still held by you (releasing them also failed) \u2014 "
            "re-running 'checkout' is safe.");
  EXPECT_EQ(rollback_success_message("a.txt", 2, 5), "Rolled back a.txt to revision 2 (now revision 5).");
  // Without a new revision in the reply the bracketed part is left out rather than printed with a
  // made-up number.
  EXPECT_EQ(rollback_success_message("a.txt", 2, std::nullopt), "Rolled back a.txt to revision 2.");
  EXPECT_EQ(rollback_overwrite_refusal("a.txt"),
            "refusing to roll back: this would overwrite local changes to a.txt; pass -f to overwrite.");
}

TEST(ExecutorChanges, RollbackRepliesInEitherShape) {
  // The revision may be a number or an object holding one. An "ok" must be the boolean true, so
  // "yes" is refused. Without "ok", the nested revision with a change is accepted but a bare
  // number is not. Wrongly typed fields fall back alone: the sizes "3" and -1 become 0, and the
  // change 7 becomes empty.
  const struct {
    const char* reply;
    bool accepted;
    std::optional<std::uint64_t> revision;
    std::string change;
    std::optional<std::string> hash;
    std::uint64_t size;
  } cases[] = {
      {R"({"ok":true,"revision":5,"change":{"change":"edited","hash":"h","size":3}})", true, 5, "edited", "h", 3},
      {R"({"revision":{"revision":6},"change":{"change":"added","hash":"h","size":"3"}})", true, 6, "added", "h", 0},
      {R"({"ok":true})", true, std::nullopt, "", std::nullopt, 0},
      {R"({"ok":false,"change":{"change":"edited"}})", false, std::nullopt, "edited", std::nullopt, 0},
      {R"({"revision":5})", false, 5, "", std::nullopt, 0},
      {R"({"ok":"yes","change":{}})", false, std::nullopt, "", std::nullopt, 0},
      {R"({"ok":true,"revision":-2,"change":{"change":7,"size":-1}})", true, std::nullopt, "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The fields are read whether or not the reply was accepted: the fourth case is refused and
    // still yields "edited". Callers must therefore check accepted before using the rest.
    const auto r = parse_rollback_response(json::Value::parse(c.reply));
    EXPECT_EQ(r.accepted, c.accepted) << c.reply;
    EXPECT_EQ(r.revision, c.revision) << c.reply;
    EXPECT_EQ(r.change, c.change) << c.reply;
    EXPECT_EQ(r.hash, c.hash) << c.reply;
    EXPECT_EQ(r.size, c.size) << c.reply;
  }
  EXPECT_EQ(parse_rollback_response(json::Value::parse(R"({"ok":false,"error":"locked by bob"})")).error, "locked by bob");
}

}  // namespace
}  // namespace tessary::executor
