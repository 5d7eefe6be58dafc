// Project, backup, user and membership administration.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "executor/admin.hpp"
#include "executor_env.hpp"

namespace tessary::test {
namespace {

// The requests the world received for one method and raw path, bodies parsed.
std::vector<json::Value> bodies(const World& w, std::string_view method, std::string_view path) {
  // Bodies keep the order in which the requests are stored. A request without a body still gets an
  // entry, a null value, so the length of the result is the number of matching requests; empty
  // text is not valid JSON and must not reach the parser.
  std::vector<json::Value> out;
  for (const auto& r : w.requests()) {
    if (r.method == method && r.path == path) out.push_back(r.body.empty() ? json::Value() : json::Value::parse(r.body));
  }
  return out;
}

// Comparing bodies() with a one-element vector checks the content and the number of requests
// together: a command that sent the same request twice would fail the comparison.
std::vector<json::Value> one(json::Value v) { return {std::move(v)}; }

// An actor whose server does not exist: any attempt to connect fails.
Actor offline_actor(World& world) {
  Actor a = world.actor("admin");
  // Replacing the address after the actor is set up leaves it an ordinary administrator, so an
  // answer with any exit code other than the connection failure's 4 was reached without the
  // server.
  a.set_env("TESSARY_SERVER", "127.0.0.1:1");
  return a;
}

// ---- replies read leniently -----------------------------------------------------------------

TEST(ExecutorAdminTexts, GeneratedSummary) {
  using executor::generated_summary;
  // The name in the reply wins over the fallback passed as first argument, and the 7 among the
  // missing members is skipped because it is not a string.
  EXPECT_EQ(generated_summary("Fallback", json::Value::parse(R"({"projectName":"Alpha","membersMatched":3,
            "membersTotal":5,"membersMissing":["dev1",7,"dev2"]})")),
            "Created project Alpha from backup. 3 of 5 members added; no files are checked out. Not on this server: "
            "dev1, dev2.");
  // Empty names keep their separators, a leading one included.
  const std::pair<const char*, const char*> blanks[] = {{R"(["", "dev2"])", ", dev2"}, {R"([""])", ""}};
  // The doubled braces are fmt's escape for literal ones, so the first round parses
  // {"membersMissing":["", "dev2"]}. A list holding just an empty name still counts as non-empty:
  // the sentence "Not on this server" stays, with nothing between its blank and the full stop.
  for (const auto& [missing, shown] : blanks) {
    EXPECT_EQ(generated_summary("A", json::Value::parse(fmt::format(R"({{"membersMissing":{}}})", missing))),
              fmt::format("Created project A from backup. 0 of 0 members added; no files are checked out. Not on this "
                          "server: {}.",
                          shown));
  }
  // Each of these replies falls back completely. A list without a single string drops the last
  // sentence, a numeric name gives way to the fallback, and neither -2 nor 1.0 is taken as a
  // count, so both read as 0.
  for (const char* reply : {"{}", "null", R"({"membersMissing":[]})", R"({"membersMissing":[1,null]})",
                            R"({"projectName":5,"membersMatched":-2,"membersTotal":1.0})"}) {
    EXPECT_EQ(generated_summary("Alpha", json::Value::parse(reply)),
              "Created project Alpha from backup. 0 of 0 members added; no files are checked out.")
        << reply;
  }
}

TEST(ExecutorAdminTexts, BackupLines) {
  using executor::backup_lines;
  // A missing list, an empty one and an object in its place all give nullopt rather than empty
  // text, which lets a caller tell "nothing to list" apart and print its own sentence.
  EXPECT_EQ(backup_lines(json::Value::parse("{}")), std::nullopt);
  EXPECT_EQ(backup_lines(json::Value::parse(R"({"backups":[]})")), std::nullopt);
  EXPECT_EQ(backup_lines(json::Value::parse(R"({"backups":{}})")), std::nullopt);
  // The mere presence of "problem", even as an empty string, turns the line into the corrupted
  // form and hides the project and revision count. Elsewhere unusable fields become "?" and the
  // counts -1 and 2.0 become 0, so one bad entry does not cost the rest of the list.
  EXPECT_EQ(backup_lines(json::Value::parse(R"({"backups":[
      {"name":"a","projectName":"A","revisionCount":1,"createdAt":"2026-01-02T03:04:05Z"},
      {"name":"b","problem":"","projectName":"B","revisionCount":4},
      {"projectName":7,"revisionCount":-1},
      {"name":"d","revisionCount":2.0}]})")),
            "a — A, 1 revisions, 2026-01-02T03:04:05Z\n"
            "b — corrupted or incomplete\n"
            "? — ?, 0 revisions, ?\n"
            "d — ?, 0 revisions, ?");
}

// ---- projects and backups -------------------------------------------------------------------

TEST(ExecutorAdminProjects, AddprojectTrimsTheNameAndNeedsOne) {
  World world;
  Actor admin = world.actor("admin");
  // The single quotes keep the blanks and the tab inside one argument, so it is the command that
  // trims them, not the splitting of the line.
  const auto out = admin.run("addproject '  Alpha \t'");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "Created project Alpha.");
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"projects"});
  EXPECT_EQ(out.data["ok"], true);
  EXPECT_EQ(bodies(world, "POST", "/api/admin/projects"), one(json::Value{{"name", "Alpha"}}));
  EXPECT_TRUE(world.state.project_id_by_name("Alpha"));

  // The log still holds the creation of Alpha; without clearing it the check for no requests could
  // not pass. A blank name is a usage error, exit code 2, found before anything is sent.
  world.clear_requests();
  const auto blank = admin.run("addproject '   '");
  EXPECT_EQ(blank.code, 2);
  EXPECT_EQ(blank.human, "specify a project name.");
  EXPECT_TRUE(world.requests().empty());

  // A refusal by the server ends in exit code 1 with its status and text passed on, and reports
  // neither data nor changed areas.
  const auto twice = admin.run("addproject Alpha");
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.human, "server error (409): a project with this name already exists");
  EXPECT_TRUE(twice.changed.empty());
  EXPECT_TRUE(twice.data.is_null());

  // The role is judged by the server: ann's command is sent like the administrator's and comes
  // back as a 403.
  Actor ann = world.actor("ann");
  const auto member = ann.run("addproject Beta");
  EXPECT_EQ(member.code, 1);
  EXPECT_EQ(member.human, "server error (403): administrator role required");
}

TEST(ExecutorAdminProjects, AddprojectFromABackup) {
  World world;
  Actor admin = world.actor("admin");
  // The order matters here: the user must exist while the project and its backup are made and be
  // removed afterwards. The backup then names two members of whom the server still knows one,
  // hence "1 of 2".
  world.state.add_user("gone", "pw");
  const auto id = world.state.add_project("Alpha", {"ann", "gone"});
  world.state.add_backup("old copy", id);
  ASSERT_EQ(admin.run("deluser gone").code, 0);

  // Both arguments lose their outer blanks, but the blank inside the backup's name is kept and
  // appears as %20 in the raw path checked below.
  const auto out = admin.run("addproject ' Restored ' ' old copy '");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human,
            "Created project Restored from backup. 1 of 2 members added; no files are checked out. Not on this server: "
            "gone.");
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"projects"});
  EXPECT_EQ(out.data["projectName"], "Restored");
  EXPECT_EQ(bodies(world, "POST", "/api/admin/backups/old%20copy/generate"),
            one(json::Value{{"name", "Restored"}}));
  // The id is dereferenced without a check of its own; the ASSERT on the exit code above stops the
  // test first if nothing was restored.
  const auto restored = world.state.project(*world.state.project_id_by_name("Restored"));
  EXPECT_TRUE(restored->members.contains("ann"));

  const auto missing = admin.run("addproject X nothing");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.human, "server error (404): no such backup");
}

TEST(ExecutorAdminProjects, BackupsListedAndTaken) {
  World world;
  Actor admin = world.actor("admin");
  // With no backups the text is a sentence, while the data keeps its usual shape with an empty
  // array, so a reader of the data needs no special case.
  const auto none = admin.run("backups");
  ASSERT_EQ(none.code, 0) << none.human;
  EXPECT_EQ(none.human, "No backups on this server.");
  EXPECT_EQ(none.data, (json::Value{{"backups", json::Value::array()}}));
  EXPECT_TRUE(none.changed.empty());

  world.state.add_project("Demo", {"ann"});
  const auto taken = admin.run("backupproject ' Demo '");
  ASSERT_EQ(taken.code, 0) << taken.human;
  // The server picks the backup's name and creation time, so both are read from the reply and put
  // into the expected texts instead of being written out.
  const std::string name = taken.data["backup"]["name"];
  EXPECT_EQ(taken.human, fmt::format("Backed up Demo to {}.", name));
  EXPECT_EQ(taken.changed_names(), std::vector<std::string>{"backups"});
  // The typed project name is resolved to an id before the request, and the id alone is sent.
  const auto id = *world.state.project_id_by_name("Demo");
  EXPECT_EQ(bodies(world, "POST", "/api/admin/backups"), one(json::Value{{"projectId", id}}));

  // A damaged backup must not hide the good one: it gets its own line in the text and counts as an
  // entry in the data.
  world.state.add_damaged_backup("zz-broken");
  const auto listed = admin.run("backups");
  ASSERT_EQ(listed.code, 0);
  const std::string created = taken.data["backup"]["createdAt"];
  EXPECT_EQ(listed.human, fmt::format("{} — Demo, 0 revisions, {}\nzz-broken — corrupted or incomplete", name, created));
  EXPECT_EQ(listed.data["backups"].size(), 2u);

  // An unknown project fails while its name is being resolved, with exit code 5 and the names that
  // do exist. A blank name is caught earlier and gets the usage message instead.
  const auto unknown = admin.run("backupproject Nope");
  EXPECT_EQ(unknown.code, 5);
  EXPECT_EQ(unknown.human, "no project named 'Nope'; available: Demo.");
  EXPECT_EQ(admin.run("backupproject ' '").human, "specify a project name.");
}

TEST(ExecutorAdminProjects, DelprojectNeedsForceBeforeAnythingElse) {
  World world;
  // With no server to reach, exit code 2 proves that the missing -f is noticed before the name is
  // looked up. The refusal therefore names Demo although no such project exists yet.
  Actor offline = offline_actor(world);
  const auto refused = offline.run("delproject ' Demo '");
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.human, "deleting Demo is irreversible and destroys its entire history; re-run with -f to confirm.");
  EXPECT_EQ(offline.run("delproject '  '").human, "specify a project name.");
  // Forcing does not get round the name check: a blank name stays a usage error.
  EXPECT_EQ(offline.run("delproject ' ' -f").code, 2);
  EXPECT_TRUE(world.requests().empty());
  EXPECT_EQ(offline.run("delproject Demo -f").code, 4);  // only now is the server tried

  Actor admin = world.actor("admin");
  const auto id = world.state.add_project("Demo");
  const auto out = admin.run("delproject Demo -f");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "Deleted project Demo.");
  // Deleting a project reports "users" as changed too, unlike creating one, which reports
  // "projects" alone.
  EXPECT_EQ(out.changed_names(), (std::vector<std::string>{"projects", "users"}));
  EXPECT_FALSE(world.state.project(id));
  EXPECT_EQ(world.count("DELETE", "/api/admin/projects/" + id), 1u);

  // With no project left there is nothing to offer as available, so the message suggests the
  // command that would create the typed name.
  const auto gone = admin.run("delproject Demo -f");
  EXPECT_EQ(gone.code, 5);
  EXPECT_EQ(gone.human,
            "no project named 'Demo'; this server has no projects yet — create one with 'addproject Demo'.");
}

// ---- users and memberships ------------------------------------------------------------------

TEST(ExecutorAdminUsers, AddRemoveAndReinstate) {
  World world;
  Actor admin = world.actor("admin");
  // The handle is typed without "@" but sent and shown with it. The quotes keep the password with
  // its blank as one argument.
  const auto created = admin.run("adduser dev1 'first secret'");
  ASSERT_EQ(created.code, 0) << created.human;
  EXPECT_EQ(created.human, "Created user @dev1.");
  EXPECT_EQ(created.changed_names(), std::vector<std::string>{"users"});
  EXPECT_EQ(bodies(world, "POST", "/api/admin/users"),
            one(json::Value{{"handle", "@dev1"}, {"password", "first secret"}}));
  EXPECT_TRUE(world.state.password_matches("dev1", "first secret"));
  // The password appears nowhere in the answer.
  EXPECT_EQ(created.human.find("first secret"), std::string::npos);
  EXPECT_EQ(created.data.dump().find("first secret"), std::string::npos);

  // Any leading "@" signs collapse into one, so "@@dev1" becomes "@dev1", and that sign is sent as
  // %40 in the path.
  const auto removed = admin.run("deluser @@dev1");
  ASSERT_EQ(removed.code, 0) << removed.human;
  EXPECT_EQ(removed.human, "Removed user @dev1.");
  EXPECT_EQ(world.count("DELETE", "/api/admin/users/%40dev1"), 1u);
  // Removal keeps the account and flags it. That is why adding the same handle again below answers
  // "Reinstated" instead of "Created".
  EXPECT_TRUE(world.state.user("dev1")->removed);

  const auto back = admin.run("adduser @dev1 second");
  ASSERT_EQ(back.code, 0) << back.human;
  EXPECT_EQ(back.human, "Reinstated user @dev1.");
  EXPECT_FALSE(world.state.user("dev1")->removed);

  // Dots and hyphens go into the path unescaped; just the "@" is encoded.
  world.state.add_user("a.b-c", "pw");
  ASSERT_EQ(admin.run("deluser @a.b-c").code, 0);
  EXPECT_EQ(world.count("DELETE", "/api/admin/users/%40a.b-c"), 1u);

  world.clear_requests();
  // A lone "@" leaves an empty handle. It has to be refused locally, or the DELETE would go to the
  // users path with nothing after the slash.
  const auto no_handle = admin.run("deluser @");
  EXPECT_EQ(no_handle.code, 2);
  EXPECT_EQ(no_handle.human, "specify a user @handle.");
  EXPECT_EQ(world.count("DELETE", "/api/admin/users/"), 0u);

  // Handles are not looked up beforehand as project names are, so an unknown one is the server's
  // 404 with exit code 1, not 5.
  const auto unknown = admin.run("deluser nobody");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.human, "server error (404): no such user");

  Actor ann = world.actor("ann");
  EXPECT_EQ(ann.run("adduser x pw").human, "server error (403): administrator role required");
}

TEST(ExecutorAdminUsers, SetroleLowerCasesTheRole) {
  World world;
  Actor admin = world.actor("admin");
  // The dotted capital İ is U+0130, whose full lower case is two code points, "i" and the
  // combining dot U+0307. Reducing it to a plain "i" would turn this word into "admin" and promote
  // ann by accident.
  const auto out = admin.run("setrole ann ADMİN");
  EXPECT_EQ(out.code, 1);  // lower-cased fully ("admi̇n"), so not a role the server knows
  EXPECT_EQ(bodies(world, "PUT", "/api/admin/users/%40ann/role").back(), (json::Value{{"role", "admi\u0307n"}}));

  const auto promoted = admin.run("setrole @ann Admin");
  ASSERT_EQ(promoted.code, 0) << promoted.human;
  EXPECT_EQ(promoted.human, "Set @ann's role to admin.");
  EXPECT_EQ(promoted.changed_names(), std::vector<std::string>{"users"});
  EXPECT_EQ(world.state.user("ann")->role, "admin");

  // The client holds no list of roles; the word goes out in lower case and the server decides.
  const auto unknown = admin.run("setrole ann Boss");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.human, "server error (400): role must be admin or member");
}

TEST(ExecutorAdminUsers, PasswordOfAnotherUserAndOfOneself) {
  World world;
  Actor admin = world.actor("admin");
  // Setting another user's password takes the new one alone, sent to that user's path; no current
  // password is asked for.
  const auto other = admin.run("password ann 'new ann pw'");
  ASSERT_EQ(other.code, 0) << other.human;
  EXPECT_EQ(other.human, "Password changed for @ann.");
  EXPECT_EQ(other.data, (json::Value{{"handle", "@ann"}}));
  EXPECT_EQ(other.changed_names(), std::vector<std::string>{"users"});
  EXPECT_EQ(bodies(world, "PUT", "/api/admin/users/%40ann/password"),
            one(json::Value{{"password", "new ann pw"}}));
  EXPECT_TRUE(world.state.password_matches("ann", "new ann pw"));

  // The session's user name without "@" never matches a handle: the administrator's path.
  world.clear_requests();
  ASSERT_EQ(admin.run("password @admin 'admin two'").code, 0);
  EXPECT_EQ(world.count("PUT", "/api/admin/users/%40admin/password"), 1u);
  EXPECT_EQ(world.count("POST", "/api/account/password"), 0u);

  // A session cached as "@admin": the caller's own handle, in any letter case.
  auto cache = config::SessionCache::load(admin.dirs()).value().value();
  cache.username = "@admin";
  ASSERT_TRUE(cache.save(admin.dirs()));
  admin.set_env("TESSARY_USER", "@admin");
  world.clear_requests();
  // "@ADMIN" matches the cached "@admin", so this counts as the caller's own password. Without the
  // current one the command stops with exit code 3 and must not fall back to the administrator's
  // path, as the two zero counts show.
  const auto refused = admin.run("password @ADMIN third");
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.human,
            "changing your own password needs the current one; set TESSARY_CURRENT_PASSWORD or run 'password' from a "
            "terminal.");
  EXPECT_EQ(world.count("POST", "/api/account/password"), 0u);
  EXPECT_EQ(world.count("PUT", "/api/admin/users/%40ADMIN/password"), 0u);

  admin.set_env("TESSARY_CURRENT_PASSWORD", "wrong");
  const auto wrong = admin.run("password @ADMIN third");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.human, "server error (400): current password is incorrect");
  EXPECT_EQ(wrong.human.find("third"), std::string::npos);

  // "admin two" was set by the administrator's path earlier in this test, so the steps cannot be
  // reordered.
  admin.set_env("TESSARY_CURRENT_PASSWORD", "admin two");
  const auto own = admin.run("password @ADMIN third");
  ASSERT_EQ(own.code, 0) << own.human;
  EXPECT_EQ(own.human, "Password changed for @ADMIN.");
  EXPECT_EQ(own.data, (json::Value{{"handle", "@ADMIN"}}));
  // Changing one's own password reports no changed area, whereas changing another user's reports
  // "users".
  EXPECT_TRUE(own.changed.empty());
  // The attempt with the wrong password was posted to the same path, so the last body is the one
  // to compare.
  EXPECT_EQ(bodies(world, "POST", "/api/account/password").back(),
            (json::Value{{"newPassword", "third"}, {"oldPassword", "admin two"}}));
  EXPECT_TRUE(world.state.password_matches("admin", "third"));
}

TEST(ExecutorAdminUsers, MembershipsByProjectNameAsTyped) {
  World world;
  Actor admin = world.actor("admin");
  const auto id = world.state.add_project("Demo");
  // The project name becomes the id in the path, and "bob" becomes "@bob" in the body. Adding
  // sends the handle as "username", removing sends it as "handle".
  const auto added = admin.run("assignmember bob Demo");
  ASSERT_EQ(added.code, 0) << added.human;
  EXPECT_EQ(added.human, "Added @bob to Demo.");
  EXPECT_EQ(added.changed_names(), (std::vector<std::string>{"projects", "users"}));
  EXPECT_EQ(bodies(world, "POST", "/api/admin/projects/" + id + "/members"),
            one(json::Value{{"member", true}, {"username", "@bob"}}));
  EXPECT_TRUE(world.state.project(id)->members.contains("bob"));

  const auto removed = admin.run("removemember @bob Demo");
  ASSERT_EQ(removed.code, 0) << removed.human;
  EXPECT_EQ(removed.human, "Removed @bob from Demo.");
  EXPECT_EQ(bodies(world, "DELETE", "/api/admin/projects/" + id + "/members"),
            one(json::Value{{"handle", "@bob"}}));
  EXPECT_FALSE(world.state.project(id)->members.contains("bob"));

  world.clear_requests();
  // Unlike addproject and backupproject, this command does not trim the project name: ' Demo ' is
  // looked up with its blanks, is not found, and nothing is posted.
  const auto blanks = admin.run("assignmember bob ' Demo '");
  EXPECT_EQ(blanks.code, 5);
  EXPECT_EQ(blanks.human, "no project named ' Demo '; available: Demo.");
  EXPECT_EQ(world.count("POST", "/api/admin/projects/" + id + "/members"), 0u);

  // Bob was removed above, so the project resolves and the refusal comes from the server.
  const auto not_member = admin.run("removemember bob Demo");
  EXPECT_EQ(not_member.code, 1);
  EXPECT_EQ(not_member.human, "server error (404): not a member of this project");
  EXPECT_EQ(admin.run("assignmember @ Demo").code, 2);
}

}  // namespace
}  // namespace tessary::test
