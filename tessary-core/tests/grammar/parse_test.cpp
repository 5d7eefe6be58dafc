/*
 * Runs command lines through parse_line and compares the outcome with a table whose rows each hold
 * a line and either the command it must give or the kind of error and a piece of its text. One
 * test checks the rows in turn, a second uses the accepted ones to prove that no command was left
 * out, and a third feeds the same lines back, with some that carry control bytes, to check that
 * error text is plain. The last works on its own lines and looks for passwords in the messages. A
 * new row therefore takes part in the first three tests at once.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "grammar/commands.hpp"

namespace tessary::commands {

// Readable failures: the variant index and the root options (the line is in the trace).
void PrintTo(const Cli& cli, std::ostream* os) {
  *os << "Cli{json=" << cli.json << ", project=" << cli.project.value_or("(none)") << ", cmd#" << cli.cmd.index()
      << "}";
}

namespace {

using K = LineErrorKind;
using P = std::vector<std::string>;

// A rejection as a row expects it. The fragment need only occur somewhere in the message, so a row
// pins the part that matters and leaves the rest of the wording free.
struct Fail {
  LineErrorKind kind;
  std::string fragment;
};

// Has the same shape as the result of parse_line: a value means the line must be accepted and an
// error means it must be refused, so a row can't ask for both.
struct ParseCase {
  std::string line;
  std::expected<Cli, Fail> expect;
};

// The defaults are checked as well: a row that names no json or project expects them to be off and
// unset, so a parser that set either by mistake would fail on it.
ParseCase ok(std::string line, Cmd cmd, bool json = false, std::optional<std::string> project = std::nullopt) {
  return {std::move(line), Cli{.json = json, .project = std::move(project), .cmd = std::move(cmd)}};
}

ParseCase fail(std::string line, LineErrorKind kind, std::string fragment) {
  return {std::move(line), std::unexpected(Fail{kind, std::move(fragment)})};
}

// Built on the first call and shared by three tests; the reference stays good until the program
// ends. Rows fill commands by position, so the order of fields matters: Unlock takes its flag
// before its paths, Revert after them. The lines are C++ literals, so each backslash of the
// command line is doubled here: four in the source are two in the line, and inside double quotes
// those two parse to one.
const std::vector<ParseCase>& cases() {
  // Some rows differ by one detail that decides the outcome. "-m -x" is refused since a value in
  // its own word can't begin with a dash, while --message=-x is taken. After -- nothing is an
  // option, so in "submit -- a -m fix" the message is missing, and -3 as a revision gets as far as
  // the number check and fails there. The word #fix starts a comment, which leaves -m without a
  // value. +7 and 007 both give 7; 18446744073709551615 is the largest 64-bit unsigned value, and
  // one more is refused instead of wrapping round.
  static const std::vector<ParseCase> table = {
      // nothing to run
      fail("", K::Help, "Usage: tessary [OPTIONS] <COMMAND>"),
      fail("   \t ", K::Help, "Usage: tessary [OPTIONS] <COMMAND>"),
      fail("# note", K::Help, "Usage: tessary [OPTIONS] <COMMAND>"),
      fail("--json", K::Usage, "a command is required"),
      fail("-p Alpha", K::Usage, "[commands: login, logout, trust,"),
      fail("\"abc", K::Unbalanced, "unbalanced quotes"),
      fail("status a\\", K::Unbalanced, "unbalanced quotes"),
      // help and version
      fail("help", K::Help, "Commands:"),
      fail("-h", K::Help, "Commands:"),
      fail("--help", K::Help, "Commands:"),
      fail("--json help", K::Help, "Commands:"),
      fail("help submit", K::Help, "Usage: tessary submit [OPTIONS] --message <MESSAGE> [PATHS]..."),
      fail("submit --help", K::Help, "Usage: tessary submit"),
      fail("submit -h", K::Help, "Usage: tessary submit"),
      fail("help nope", K::Usage, "unrecognized subcommand 'nope'"),
      fail("help submit x", K::Usage, "'help' takes one command word"),
      fail("--version", K::Version, "tessary 0.3.0\n"),
      fail("-V", K::Version, "tessary 0.3.0\n"),
      fail("status --version", K::Usage, "unexpected argument '--version' found"),
      fail("status -V", K::Usage, "unexpected argument '-V' found"),
      // command words
      fail("stat", K::Usage, "unrecognized subcommand 'stat'"),
      fail("tessary status", K::Usage, "unrecognized subcommand 'tessary'"),
      fail("Status", K::Usage, "unrecognized subcommand 'Status'"),
      fail("-x status", K::Usage, "unexpected argument '-x' found"),
      // global options
      ok("status --json -p Alpha x", Status{P{"x"}}, true, "Alpha"),
      ok("--json -p Alpha status x", Status{P{"x"}}, true, "Alpha"),
      ok("status --project=Beta", Status{}, false, "Beta"),
      ok("-p Alpha status --json", Status{}, true, "Alpha"),
      fail("-p Alpha -p Beta status", K::Usage, "'--project <PROJECT>' cannot be used multiple times"),
      fail("-p Alpha status --project Beta", K::Usage, "cannot be used multiple times"),
      fail("--json status --json", K::Usage, "'--json' cannot be used multiple times"),
      fail("--json=1 status", K::Usage, "unexpected value '1' for '--json'"),
      fail("status -p", K::Usage, "a value is required for '--project <PROJECT>'"),
      fail("status -p -x", K::Usage, "a value is required for '--project <PROJECT>'"),
      // 0 login
      ok("login", Login{}),
      ok("login --server https://h.example:8443 --user bob --remember", Login{"https://h.example:8443", "bob", true}),
      ok("login --user=bob", Login{std::nullopt, "bob", false}),
      fail("login --remember=yes", K::Usage, "unexpected value 'yes' for '--remember'"),
      fail("login --server", K::Usage, "a value is required for '--server <SERVER>'"),
      fail("login --serv x", K::Usage, "unexpected argument '--serv' found"),
      fail("login bob", K::Usage, "unexpected argument 'bob' found"),
      // 1 logout
      ok("logout", Logout{}),
      fail("logout --bogus", K::Usage, "unexpected argument '--bogus' found"),
      // 2 trust
      ok("trust", Trust{}),
      ok("trust h.example --ca --force", Trust{"h.example", std::nullopt, true, true}),
      ok("trust --force --ca", Trust{std::nullopt, std::nullopt, true, true}),
      ok("trust h.example --fingerprint AB:CD", Trust{"h.example", "AB:CD", false, false}),
      fail("trust --ca --fingerprint AB", K::Usage, "'--fingerprint <FINGERPRINT>' cannot be used with '--ca'"),
      fail("trust --fingerprint AB --ca", K::Usage, "'--ca' cannot be used with '--fingerprint <FINGERPRINT>'"),
      fail("trust --force", K::Usage, "'--force' requires '--ca'"),
      fail("trust --ca --ca", K::Usage, "'--ca' cannot be used multiple times"),
      fail("trust -f --ca", K::Usage, "unexpected argument '-f' found"),
      // 3 forget
      ok("forget", Forget{}),
      ok("forget h.example", Forget{"h.example"}),
      fail("forget a b", K::Usage, "unexpected argument 'b' found"),
      // 4 trust-policy
      ok("trust-policy", TrustPolicy{}),
      ok("trust-policy --disable-ca", TrustPolicy{true, false}),
      ok("trust-policy --enable-ca", TrustPolicy{false, true}),
      fail("trust-policy --enable-ca --disable-ca", K::Usage, "'--disable-ca' cannot be used with '--enable-ca'"),
      fail("trust-policy --disable_ca", K::Usage, "unexpected argument '--disable_ca' found"),
      // 5, 6
      ok("whoami", Whoami{}),
      fail("whoami extra", K::Usage, "unexpected argument 'extra' found"),
      ok("projects", Projects{}),
      // 7 link, 8 use
      ok("link Alpha /home/me/alpha", Link{"Alpha", "/home/me/alpha"}),
      fail("link Alpha", K::Usage, "required arguments were not provided:\n  <FOLDER>"),
      fail("link", K::Usage, "  <PROJECT>\n  <FOLDER>\n"),
      fail("link a b c", K::Usage, "unexpected argument 'c' found"),
      ok("use Alpha", Use{"Alpha"}),
      fail("use", K::Usage, "<PROJECT>"),
      // 9..13 path lists
      ok("status", Status{}),
      ok("status -- -x --json", Status{P{"-x", "--json"}}),
      ok("locks a b", Locks{P{"a", "b"}}),
      ok("checkout //art/big\\ tree.png", Checkout{P{"//art/big tree.png"}}),
      ok("add a \"\"", Add{P{"a", ""}}),
      ok("delete a b c", Delete{P{"a", "b", "c"}}),
      ok("delete -f a", Delete{P{"a"}, true}),
      fail("add -a", K::Usage, "tip: to pass '-a' as a value, use '-- -a'"),
      // 14 revert
      ok("revert -f x", Revert{P{"x"}, true}),
      ok("revert x", Revert{P{"x"}, false}),
      fail("revert --force x", K::Usage, "unexpected argument '--force' found"),
      fail("revert -f -f", K::Usage, "'-f' cannot be used multiple times"),
      // 15 submit
      ok("submit \"a b.txt\" -m \"\"", Submit{P{"a b.txt"}, ""}),
      ok("submit -m fix", Submit{P{}, "fix"}),
      ok("submit --message=fix a.txt", Submit{P{"a.txt"}, "fix"}),
      ok("submit --message=-x", Submit{P{}, "-x"}),
      ok("submit --message= a", Submit{P{"a"}, ""}),
      ok("submit -m fix -- -a.txt", Submit{P{"-a.txt"}, "fix"}),
      ok("submit //a -m \"say \\\"hi\\\" C:\\\\x\"", Submit{P{"//a"}, "say \"hi\" C:\\x"}),
      fail("submit a.txt", K::Usage, "required arguments were not provided:\n  --message <MESSAGE>"),
      fail("submit -m -x", K::Usage, "a value is required for '--message <MESSAGE>'"),
      fail("submit -m", K::Usage, "a value is required for '--message <MESSAGE>'"),
      fail("submit -m a -m b", K::Usage, "cannot be used multiple times"),
      fail("submit -- a -m fix", K::Usage, "--message <MESSAGE>"),
      fail("submit -mfix", K::Usage, "unexpected argument '-mfix' found"),
      fail("submit -m #fix", K::Usage, "a value is required for '--message <MESSAGE>'"),
      // 16 pull
      ok("pull", Pull{}),
      ok("pull -f a", Pull{P{"a"}, true}),
      fail("pull --force", K::Usage, "unexpected argument '--force' found"),
      // 17 rollback
      ok("rollback a.txt 7", Rollback{"a.txt", 7, false}),
      ok("rollback -f a.txt +7", Rollback{"a.txt", 7, true}),
      ok("rollback a.txt 007 -f", Rollback{"a.txt", 7, true}),
      ok("rollback a.txt 0", Rollback{"a.txt", 0, false}),
      ok("rollback a.txt 18446744073709551615", Rollback{"a.txt", 18446744073709551615ull, false}),
      fail("rollback a.txt", K::Usage, "<REVISION>"),
      fail("rollback", K::Usage, "  <PATH>\n  <REVISION>\n"),
      fail("rollback a.txt seven", K::Usage, "invalid value 'seven' for '<REVISION>'"),
      fail("rollback a.txt -3", K::Usage, "unexpected argument '-3' found"),
      fail("rollback a.txt -- -3", K::Usage, "invalid value '-3' for '<REVISION>'"),
      fail("rollback a.txt 18446744073709551616", K::Usage, "invalid value '18446744073709551616'"),
      fail("rollback a.txt 0x10", K::Usage, "invalid value '0x10'"),
      fail("rollback a.txt ' 7'", K::Usage, "invalid value ' 7'"),
      fail("rollback a.txt '7 '", K::Usage, "invalid value '7 '"),
      fail("rollback a.txt +", K::Usage, "invalid value '+'"),
      fail("rollback a.txt ++7", K::Usage, "invalid value '++7'"),
      fail("rollback a.txt ''", K::Usage, "invalid value ''"),
      fail("rollback a.txt 7 8", K::Usage, "unexpected argument '8' found"),
      // 18 unlock
      ok("unlock -f a b", Unlock{true, P{"a", "b"}}),
      ok("unlock a b -f", Unlock{true, P{"a", "b"}}),
      ok("unlock", Unlock{}),
      // 19 addproject, 20 backups, 21 backupproject, 22 delproject
      ok("addproject Alpha", Addproject{"Alpha", std::nullopt}),
      ok("addproject Alpha nightly", Addproject{"Alpha", "nightly"}),
      fail("addproject", K::Usage, "<NAME>"),
      ok("backups", Backups{}),
      fail("backups x", K::Usage, "unexpected argument 'x' found"),
      ok("backupproject Alpha", Backupproject{"Alpha"}),
      fail("backupproject", K::Usage, "<PROJECT>"),
      ok("delproject Alpha", Delproject{"Alpha", false}),
      ok("delproject -f Alpha", Delproject{"Alpha", true}),
      fail("delproject --force Alpha", K::Usage, "unexpected argument '--force' found"),
      // 23..28 users and members
      ok("adduser bob s3cret", Adduser{"bob", "s3cret"}),
      ok("adduser bob -- -s3cret", Adduser{"bob", "-s3cret"}),
      fail("adduser bob", K::Usage, "<PASSWORD>"),
      ok("deluser bob", Deluser{"bob"}),
      fail("deluser", K::Usage, "<HANDLE>"),
      ok("password bob 'new pw'", Password{"bob", "new pw"}),
      fail("password bob", K::Usage, "<PASSWORD>"),
      ok("setrole bob admin", Setrole{"bob", "admin"}),
      fail("setrole bob", K::Usage, "<ROLE>"),
      ok("assignmember bob Alpha", Assignmember{"bob", "Alpha"}),
      fail("assignmember bob", K::Usage, "<PROJECT>"),
      ok("removemember bob Alpha", Removemember{"bob", "Alpha"}),
      fail("removemember", K::Usage, "  <HANDLE>\n  <PROJECT>\n"),
  };
  return table;
}

// Lets a mismatch print as Usage against Help, say, and not as two numbers. The switch has no
// default, so a compiler that warns about unhandled enumerators can point at a new kind; the last
// return is for a value outside the enum's names.
const char* kind_name(LineErrorKind kind) {
  switch (kind) {
    case K::Unbalanced:
      return "Unbalanced";
    case K::Usage:
      return "Usage";
    case K::Help:
      return "Help";
    case K::Version:
      return "Version";
  }
  return "?";
}

// A row whose outcome is of the wrong sort, accepted for refused or the reverse, ends the whole
// test there, because the checks after it would read a value or an error that doesn't exist. Other
// mismatches are noted and the loop goes on to the next row.
TEST(ParseLine, Table) {
  for (const auto& c : cases()) {
    SCOPED_TRACE("line: " + c.line);
    const auto got = parse_line(c.line);
    if (c.expect) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.expect);
    } else {
      ASSERT_FALSE(got) << "parsed as command #" << got->cmd.index();
      EXPECT_STREQ(kind_name(got.error().kind), kind_name(c.expect.error().kind)) << got.error().text;
      EXPECT_NE(got.error().text.find(c.expect.error().fragment), std::string::npos) << got.error().text;
    }
  }
}

// Uses the variant index as the tag, so a command added to Cmd fails here until the table has a
// line that parses to it. Refused rows don't count: they hold no command to take an index from.
TEST(ParseLine, TableCoversEveryCommand) {
  std::vector<bool> seen(std::variant_size_v<Cmd>, false);
  for (const auto& c : cases()) {
    if (c.expect) seen[c.expect->cmd.index()] = true;
  }
  for (std::size_t tag = 0; tag < seen.size(); ++tag) EXPECT_TRUE(seen[tag]) << "no accepted line for tag " << tag;
}

// Every rendered answer ends with a line feed; no answer holds no terminal control sequence,
// even when the line itself carries escape characters.
TEST(ParseLine, OutputIsPlainText) {
  std::vector<std::string> lines;
  for (const auto& c : cases()) lines.push_back(c.line);
  // Adds both help pages of several commands; of these the table itself asks only for those of
  // submit.
  for (const char* word : {"login", "trust", "forget", "trust-policy", "submit", "rollback", "delproject"}) {
    lines.push_back(std::string(word) + " --help");
    lines.push_back(std::string(word) + " -h");
  }
  lines.push_back("stat\x1b[31mus");
  lines.push_back("status --\x1b]0;title\x07");
  // The literal is split because a hex escape takes in every hex digit after it, so the 2 would
  // become part of the number. Alone, the byte 0x9b is not valid UTF-8 and the answer must not
  // repeat it raw; the next line has the same control, U+009B, in its two-byte form.
  lines.push_back("rollback a -- '\x9b" "2J'");
  lines.push_back("rollback a -- \xc2\x9b" "2J");
  lines.push_back("whoami \x7f\x01");
  for (const auto& line : lines) {
    SCOPED_TRACE("line: " + line);
    const auto got = parse_line(line);
    if (got) continue;
    const std::string& text = got.error().text;
    ASSERT_FALSE(text.empty());
    if (got.error().kind != K::Unbalanced) {
      EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_TRUE(encoding::is_utf8(text)) << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Where char is signed, a byte of a multi-byte character would be negative and fail the
      // comparison with 0x20, although it is allowed.
      const auto b = static_cast<unsigned char>(text[i]);
      EXPECT_TRUE(b >= 0x20 || b == '\n') << "control byte " << int(b) << " in:\n" << text;
      EXPECT_NE(b, 0x7f);
      // The controls U+0080 to U+009F are written in UTF-8 as c2 80 to c2 9f, so the second byte
      // is judged only after a c2. The same byte elsewhere can be part of ordinary text: the dash
      // U+2014 is e2 80 94. The no-break space, c2 a0, passes.
      if (b == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control in:\n" << text;
      }
    }
  }
}

// A password is never echoed: the error names the argument instead.
TEST(ParseLine, UsageErrorsNeverEchoAPassword) {
  // Each line puts the secret where the parser finds something wrong: as an unknown option, as a
  // word too many, or as a value attached to an option. Other commands repeat such a word in the
  // message, as "login bob" does with 'bob', so these two need their own rule. It also covers
  // words outside the password's place: in "adduser bob pw hunter2" the password is pw, and
  // hunter2 must still stay out.
  for (const std::string line : {"adduser bob -hunter2", "adduser bob pw hunter2", "password bob --hunter2",
                                 "password bob --pw=hunter2", "adduser --json=hunter2 bob pw",
                                 "password -hunter2 bob"}) {
    SCOPED_TRACE("line: " + line);
    const auto got = parse_line(line);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, K::Usage);
    EXPECT_EQ(got.error().text.find("hunter2"), std::string::npos) << got.error().text;
    EXPECT_NE(got.error().text.find("<PASSWORD>"), std::string::npos) << got.error().text;
  }
}

}  // namespace
}  // namespace tessary::commands
