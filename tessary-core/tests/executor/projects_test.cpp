// whoami, trust-policy, projects, link and use.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "executor_env.hpp"

namespace tessary::test {
namespace {

// Reads the file anew on each call, so it shows what the latest command has written.
config::WorkspacesFile registry_of(const Actor& a) { return config::WorkspacesFile::load(a.dirs()).value(); }

// ---- whoami ---------------------------------------------------------------------------------

TEST(ExecutorWhoami, WithoutASessionOrWorkspace) {
  World world;
  Actor ann = world.actor("ann");
  // The actor's environment names a server and a user, yet both print as "-": whoami reports the
  // stored session, not what a sign-in would use.
  const auto out = ann.run("whoami");
  ASSERT_EQ(out.code, 0) << out.human;
  // Loads the identity that whoami has already created and stored. Were it not saved, this call
  // would make a different one and the texts below would not match.
  const auto device = config::DeviceIdentity::load_or_create(ann.dirs()).value();
  EXPECT_EQ(out.human, fmt::format("Server - · - · device {} ({}) · project - · workspace -", device.device_name,
                                   device.device_id));
  // Missing parts are present as null, so readers of the data find the same keys in every case.
  EXPECT_EQ(json::compact(out.data),
            fmt::format(R"({{"device":{{"id":"{}","name":"{}"}},"host":null,"project":null,"username":null,"workspace":null}})",
                        device.device_id, device.device_name));
  EXPECT_TRUE(out.changed.empty());
  EXPECT_TRUE(world.requests().empty());
}

TEST(ExecutorWhoami, WithASessionAndAProject) {
  World world;
  Actor ann = world.actor("ann");
  world.state.add_project("Demo", {"ann"});
  ann.sign_in();
  // "." is resolved against the actor's cwd, which starts as its workspace.
  ASSERT_EQ(ann.run("link Demo .").code, 0);
  // From here on no request is expected, so the check at the end covers all three whoami runs
  // below.
  world.clear_requests();
  // link stores the resolved path, which differs from the plain one when the temporary directory
  // is reached through a symlink.
  const auto folder = std::filesystem::canonical(ann.workspace()).string();

  const auto out = ann.run("whoami");
  ASSERT_EQ(out.code, 0);
  // Only the start and the end are compared, which leaves out the device name and id in between.
  EXPECT_TRUE(out.human.starts_with(fmt::format("Server {} · ann · device ", world.host()))) << out.human;
  EXPECT_TRUE(out.human.ends_with(fmt::format(" · project Demo · workspace {}", folder))) << out.human;
  EXPECT_EQ(out.data["project"]["name"], "Demo");
  EXPECT_EQ(out.data["workspace"], folder);

  // --project names a linked workspace, or leaves both parts absent without failing.
  ann.cwd = "/";
  EXPECT_TRUE(ann.run("whoami -p Demo").human.ends_with(" · project Demo · workspace " + folder));
  // Demo is the active project at this point, but an unknown option does not fall back to it.
  const auto other = ann.run("whoami --project Other");
  EXPECT_EQ(other.code, 0);
  EXPECT_TRUE(other.human.ends_with(" · project - · workspace -")) << other.human;
  EXPECT_TRUE(world.requests().empty());
}

// Damaged files give code 1 and name what could not be read. Each file gets an actor of its own,
// so the broken session of the first cannot hide the device error of the second.
TEST(ExecutorWhoami, UnreadableStateIsReported) {
  World world;
  Actor ann = world.actor("ann");
  write_raw(ann.dirs().file("session.json"), "{not json");
  const auto session = ann.run("whoami");
  EXPECT_EQ(session.code, 1);
  EXPECT_TRUE(session.human.starts_with("failed to read session: ")) << session.human;

  Actor bob = world.actor("bob");
  write_raw(bob.dirs().file("device.json"), R"({"formatVersion": 3})");
  const auto device = bob.run("whoami");
  EXPECT_EQ(device.code, 1);
  EXPECT_EQ(device.human,
            "failed to load device identity: device.json was written by a newer Tessary (format 3); update this "
            "program.");
}

// ---- trust-policy ---------------------------------------------------------------------------

TEST(ExecutorTrustPolicy, ShowSwitchOffAndOn) {
  World world;
  Actor ann = world.actor("ann");
  auto shown = ann.run("trust-policy");
  EXPECT_EQ(shown.human, "Certificate authorities are trusted (default).");
  EXPECT_EQ(shown.data, (json::Value{{"caDisabled", false}}));

  ann.sign_in();  // the server is enrolled automatically
  // This context is kept for two commands: "projects" puts a client into it, and the policy change
  // must take that client out again. Without the first command the later check of ctx.api would
  // prove nothing.
  auto ctx = ann.context();
  ASSERT_EQ(ann.run("projects", ctx).code, 0);
  const auto off = ann.run("trust-policy --disable-ca", ctx);
  ASSERT_EQ(off.code, 0) << off.human;
  EXPECT_EQ(off.human,
            "Certificate authorities are no longer trusted. 1 automatically-accepted host(s) forgotten; they will ask "
            "for a fingerprint on the next connection.");
  // The one dropped host is the server that the sign-in enrolled.
  EXPECT_EQ(off.data, (json::Value{{"caDisabled", true}, {"dropped", 1}}));
  EXPECT_FALSE(ctx.api);
  EXPECT_TRUE(off.changed.empty());
  // A fresh context sees the change, so the policy was saved to disk.
  EXPECT_EQ(ann.run("trust-policy").human, "Certificate authorities are NOT trusted; every server needs a fingerprint.");
  EXPECT_EQ(ann.run("projects").code, 4);  // asks for a fingerprint now

  // Nothing is left to forget the second time, so the count is 0 and the command still succeeds.
  const auto none = ann.run("trust-policy --disable-ca");
  EXPECT_EQ(none.data["dropped"], 0);
  for (int i = 0; i < 2; ++i) {  // switching on twice rewrites the file each time
    const auto on = ann.run("trust-policy --enable-ca");
    EXPECT_EQ(on.human, "Certificate authorities are trusted again.");
    EXPECT_EQ(on.data, (json::Value{{"caDisabled", false}, {"dropped", 0}}));
  }
  // With authorities trusted again, the forgotten server is accepted once more without a
  // fingerprint.
  EXPECT_EQ(ann.run("projects").code, 0);
}

TEST(ExecutorTrustPolicy, ABrokenPolicyFileIsReportedAndFirstContactTreatsItAsOff) {
  World world;
  Actor ann = world.actor("ann");
  // A lone "[" is not complete JSON, so the policy cannot be parsed.
  write_raw(ann.dirs().file("trust-policy.json"), "[");
  const auto shown = ann.run("trust-policy");
  EXPECT_EQ(shown.code, 1);
  EXPECT_TRUE(shown.human.starts_with("failed to read trust policy: ")) << shown.human;
  // A publicly valid server is not enrolled under a policy that cannot be read.
  const auto login = ann.run("login");
  // Here the unreadable policy shows up as an untrusted server (code 4), not as the read error
  // (code 1) that trust-policy itself gives.
  EXPECT_EQ(login.code, 4);
  EXPECT_TRUE(login.human.starts_with("server identity not trusted (")) << login.human;
}

// ---- projects, link, use --------------------------------------------------------------------

TEST(ExecutorProjects, ListsWhatTheUserSees) {
  World world;
  Actor ann = world.actor("ann");
  // No login comes first: the command makes its session from the actor's environment.
  const auto empty = ann.run("projects");
  ASSERT_EQ(empty.code, 0) << empty.human;
  EXPECT_EQ(empty.human, "No projects.");
  // An empty result is still an array under "projects", not null.
  EXPECT_EQ(empty.data, (json::Value{{"projects", json::Value::array()}}));

  const auto solo = world.state.add_project("Solo", {"ann"});
  const auto pair = world.state.add_project("Pair", {"ann", "bob"});
  world.state.add_project("Hidden", {"bob"});
  const auto out = ann.run("projects");
  ASSERT_EQ(out.code, 0);
  // The noun follows the count: "1 member" but "2 members", and 0 further down takes the plural
  // too.
  std::vector<std::string> lines = {fmt::format("Solo ({}) — 1 member", solo), fmt::format("Pair ({}) — 2 members", pair)};
  if (pair < solo) std::swap(lines[0], lines[1]);  // the server lists by id
  EXPECT_EQ(out.human, lines[0] + "\n" + lines[1]);
  ASSERT_EQ(out.data["projects"].size(), 2u);
  // Pair's place depends on how the two ids compare, so its index is worked out the same way as
  // the swap above.
  EXPECT_EQ(json::compact(out.data["projects"][pair < solo ? 0 : 1]),
            fmt::format(R"({{"id":"{}","lastCommitAt":null,"memberCount":2,"name":"Pair","sizeBytes":0}})", pair));
  EXPECT_TRUE(out.changed.empty());

  Actor admin = world.actor("admin");
  // The administrator sees all three projects without being a member of them, where ann saw only
  // her two.
  EXPECT_EQ(admin.run("projects").data["projects"].size(), 3u);
  // Added after the count of three was checked. The line is searched for within the text, as its
  // position depends on the new id.
  const std::string zero = world.state.add_project("Nobody");
  EXPECT_NE(admin.run("projects").human.find(fmt::format("Nobody ({}) — 0 members", zero)), std::string::npos);
}

TEST(ExecutorProjects, LinkRecordsTheResolvedFolderAndMakesTheProjectActive) {
  World world;
  Actor ann = world.actor("ann");
  const auto id = world.state.add_project("Demo", {"ann"});
  std::filesystem::create_directories(ann.workspace() / "real" / "sub");
  std::filesystem::create_directory_symlink(ann.workspace() / "real", ann.workspace() / "alias");
  const auto real = std::filesystem::canonical(ann.workspace() / "real");

  auto ctx = ann.context();
  // The path goes through the symlink to real/sub and back up, so it resolves to real. The
  // registry has to hold that resolved folder and not the text that was typed.
  const auto out = ann.run("link Demo alias/sub/..", ctx);
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, fmt::format("Linked 'Demo' to {}.", real.string()));
  EXPECT_EQ(out.data, (json::Value{{"folder", real.string()}, {"project", {{"id", id}, {"name", "Demo"}}}}));
  EXPECT_TRUE(out.changed.empty());
  // The context is updated along with the file, so later commands run in it work on the new
  // project.
  EXPECT_EQ(ctx.project, (executor::ProjectRef{id, "Demo"}));
  EXPECT_EQ(ctx.workspace_path, real);
  const auto registry = registry_of(ann);
  EXPECT_EQ(registry.active_project, id);
  EXPECT_EQ(registry.workspaces.at(id), (config::WorkspaceEntry{"Demo", real.string()}));

  // Linked again elsewhere: the entry is replaced, the old folder left alone.
  const auto again = ann.run(fmt::format("link Demo {}", ann.workspace().string()));
  ASSERT_EQ(again.code, 0);
  EXPECT_EQ(registry_of(ann).workspaces.at(id).folder, std::filesystem::canonical(ann.workspace()).string());
  EXPECT_TRUE(std::filesystem::exists(real / "sub"));
}

// Each refusal has code 5 and no data. A regular file gets the same answer as a missing folder,
// names are compared with their case, and a quoted empty folder is refused rather than taken as
// the current one.
TEST(ExecutorProjects, LinkRefusals) {
  World world;
  Actor ann = world.actor("ann");
  world.state.add_project("Demo", {"ann"});
  write_raw(ann.workspace() / "file.txt", "x");
  const struct {
    std::string line;
    int code;
    std::string text;
  } cases[] = {
      {"link Demo missing", 5, "folder 'missing' does not exist; create it first."},
      {"link Demo file.txt", 5, "folder 'file.txt' does not exist; create it first."},
      {"link demo .", 5, "no project named 'demo'; available: Demo."},
      {"link Demo \"\"", 5, "folder '' does not exist; create it first."},
  };
  for (const auto& c : cases) {
    const auto out = ann.run(c.line);
    EXPECT_EQ(out.code, c.code) << c.line;
    EXPECT_EQ(out.human, c.text);
    EXPECT_TRUE(out.data.is_null());
  }
  // None of the refused links may have created the registry.
  EXPECT_FALSE(std::filesystem::exists(ann.dirs().file("workspaces.json")));

  // The JSON is well formed, but activeProject is a number where an id string belongs, so loading
  // fails and link stops with code 1.
  write_raw(ann.dirs().file("workspaces.json"), R"({"formatVersion": 1, "activeProject": 5})");
  const auto unreadable = ann.run("link Demo .");
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_TRUE(unreadable.human.starts_with("failed to read workspaces: ")) << unreadable.human;
}

TEST(ExecutorProjects, UseByName) {
  World world;
  Actor ann = world.actor("ann");
  const auto demo = world.state.add_project("Demo", {"ann"});
  const auto other = world.state.add_project("Other", {"ann"});
  // Only Demo is linked; Other stays without a folder, which the first "use" depends on.
  ASSERT_EQ(ann.run("link Demo .").code, 0);

  auto ctx = ann.context();
  const auto by_name = ann.run("use Other", ctx);
  ASSERT_EQ(by_name.code, 0) << by_name.human;
  EXPECT_EQ(by_name.human, "Active project set to 'Other'.");
  EXPECT_EQ(by_name.data, (json::Value{{"project", {{"id", other}, {"name", "Other"}}}}));
  EXPECT_EQ(ctx.project, (executor::ProjectRef{other, "Other"}));
  EXPECT_FALSE(ctx.workspace_path);  // Other has no folder
  EXPECT_EQ(registry_of(ann).active_project, other);
  // Making an unlinked project active adds no entry for it: the one left is Demo's.
  EXPECT_EQ(registry_of(ann).workspaces.size(), 1u);

  auto ctx2 = ann.context();
  const auto back = ann.run("use Demo", ctx2);
  ASSERT_EQ(back.code, 0) << back.human;
  EXPECT_EQ(back.human, "Active project set to 'Demo'.");
  // The folder comes back from Demo's registry entry, since this context started out empty.
  EXPECT_EQ(ctx2.workspace_path, std::filesystem::canonical(ann.workspace()));
  EXPECT_EQ(registry_of(ann).active_project, demo);

  // Only names are matched: a project's id is no name, for `use` and `link` alike.
  const std::string available = fmt::format("available: {}.", demo < other ? "Demo, Other" : "Other, Demo");
  const std::pair<std::string, std::string> lines[] = {
      {"use Nope", "Nope"}, {"use " + demo, demo}, {"link " + other + " .", other}};
  for (const auto& [line, name] : lines) {
    const auto none = ann.run(line);
    EXPECT_EQ(none.code, 5) << line;
    EXPECT_EQ(none.human, fmt::format("no project named '{}'; {}", name, available));
  }
  // The failed commands left the active project as it was.
  EXPECT_EQ(registry_of(ann).active_project, demo);

  Actor bob = world.actor("bob");
  const auto empty = bob.run("use Demo");
  EXPECT_EQ(empty.code, 5);
  // Bob belongs to neither project, so the list is empty and the full stop follows the space
  // directly.
  EXPECT_EQ(empty.human, "no project named 'Demo'; available: .");
}

// Lists of names keep every ", " when names are empty, the first one included.
TEST(ExecutorProjects, EmptyNamesKeepTheirSeparators) {
  World world;
  const auto blank = world.state.add_project("", {"ann"});
  const auto named = world.state.add_project("B", {"ann"});
  // With the blank name first the list is "" + ", " + "B", which is ", B"; with it last the result
  // is "B, ". A join that adds the separator only once some text has been written would lose the
  // first form.
  const std::string names = blank < named ? ", B" : "B, ";
  Actor ann = world.actor("ann");
  Actor admin = world.actor("admin");
  const struct {
    // Held by reference because an Actor can be moved but not copied; ann and admin must outlive
    // the table.
    const Actor& actor;
    // The three commands cover the lists shown to members as well as the one shown to the
    // administrator.
    std::string line;
  } cases[] = {{ann, "use Nope"}, {ann, "link Nope ."}, {admin, "backupproject Nope"}};
  for (const auto& c : cases) {
    const auto out = c.actor.run(c.line);
    EXPECT_EQ(out.code, 5) << c.line;
    EXPECT_EQ(out.human, fmt::format("no project named 'Nope'; available: {}.", names)) << c.line;
  }
}

}  // namespace
}  // namespace tessary::test
