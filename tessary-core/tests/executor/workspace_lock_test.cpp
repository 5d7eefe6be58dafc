// Workspace commands of one client at the same time: each waits for the one before it, in this
// process and in another, so no command saves records read before another's save.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "concurrency_env.hpp"
#include "executor/workspace_lock.hpp"
#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using testserver::faults::on;

struct Busy {
  Team team;
  Actor& ann = team.ann;
  Gate gate;
  Waits waits;

  Busy() {
    team.commit("a.txt", "a1");
    team.commit("b.txt", "b1");
    ok(ann, "pull");
    ok(ann, "checkout b.txt");
    Team::write(ann, "b.txt", "b2");
    Team::write(ann, "new.txt", "n");
    ok(ann, "add new.txt");
    team.commit("a.txt", "a2");  // a teammate's edit and file for ann's pull
    team.commit("c.txt", "c1");
  }

  void expect_everything_recorded() {
    EXPECT_EQ(team.changelist(ann), config::Changelist{});
    EXPECT_EQ(team.manifest(ann), (config::SyncedManifest{{"a.txt", Team::hash_of("a2")},
                                                          {"b.txt", Team::hash_of("b2")},
                                                          {"c.txt", Team::hash_of("c1")},
                                                          {"new.txt", Team::hash_of("n")}}));
    const auto st = ann.run("status");
    EXPECT_EQ(st.human, "Workspace up to date.");
  }
};

// A second command started while the first is at work (held at one of its requests) waits for
// it and then works on the records the first saved.
TEST(WorkspaceLock, ASecondCommandWaitsForTheOneAtWork) {
  const struct {
    const char* name;
    bool synced_first;  // the teammate's files pulled before
    const char* method;
    const char* route;
    std::optional<std::string> held_path;
    const char* first;
    const char* second;
    const char* first_answer;
    const char* second_answer;
  } cases[] = {
      {"a submit during a pull", false, "GET", "/api/files/content", "a.txt", "pull", "submit -m mine",
       "pulled 2 file(s); 0 up to date; skipped (checked out): b.txt.", "Submitted revision 5: 2 file(s)."},
      {"a pull during a submit", false, "POST", "/api/submit", std::nullopt, "submit -m mine", "pull",
       "Submitted revision 5: 2 file(s).", "pulled 2 file(s); 2 up to date."},
      // The second submit must not bring back the add mark the first cleared.
      {"two submits", true, "POST", "/api/submit", std::nullopt, "submit new.txt -m first", "submit b.txt -m second",
       "Submitted revision 5: 1 file(s).", "Submitted revision 6: 1 file(s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Busy b;
    if (c.synced_first) ok(b.ann, "pull a.txt c.txt");
    b.team.world.server.before(on(c.method, c.route, b.gate.action(), {.path = c.held_path}));
    auto first = b.waits.start(b.ann, c.first);
    ASSERT_TRUE(b.gate.wait_reached());
    auto second = b.waits.start(b.ann, c.second);
    EXPECT_TRUE(b.waits.command_waits());
    b.gate.open();
    EXPECT_EQ(first.get().human, c.first_answer);
    EXPECT_EQ(second.get().human, c.second_answer);
    b.expect_everything_recorded();
  }
}

// A command of another process holding the workspace keeps this one waiting until it is done.
TEST(WorkspaceLock, ACommandOfAnotherProcessIsWaitedFor) {
  Busy b;
  const std::string file = executor::workspace_lock_file(b.ann.dirs(), b.ann.workspace()).string();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  int held[2], go[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // only async-signal-safe calls here
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'h' : 'x';
    (void)!::write(held[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');

  auto pull = b.waits.start(b.ann, "pull");
  const bool waited = b.waits.command_waits(true);
  (void)!::write(go[1], "g", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(waited);
  EXPECT_EQ(pull.get().code, 0);
}

// A command waiting for the workspace ends when its run is stopped; the one at work goes on.
TEST(WorkspaceLock, AWaitingCommandCanBeStopped) {
  Busy b;
  b.team.world.server.before(on("GET", "/api/files/content", b.gate.action(), {.path = "a.txt"}));
  auto pull = b.waits.start(b.ann, "pull");
  ASSERT_TRUE(b.gate.wait_reached());
  std::stop_source stop;
  auto status = b.waits.start(b.ann, "status", stop.get_token());
  EXPECT_TRUE(b.waits.command_waits());
  stop.request_stop();
  const auto stopped = status.get();
  EXPECT_EQ(stopped.human, "cancelled.");
  b.gate.open();
  EXPECT_EQ(pull.get().code, 0);
}

}  // namespace
}  // namespace tessary::test
