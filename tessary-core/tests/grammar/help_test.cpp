/*
 * Checks the text that parse_line hands back for help and version requests, which arrive as errors
 * rather than as commands. The tests fetch each page through one helper that also checks the error
 * kind, then compare whole pages or look for fragments. Three kinds of page have their own rules:
 * the root page lists bare command words, a command's short page starts at its usage line, and its
 * long page may put a description before that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/commands.hpp"

namespace tessary::commands {
namespace {

// Kept in the order of the root listing: the first test searches the page from top to bottom, so a
// word put in at the wrong place here is reported as missing or out of order.
const std::vector<std::string> kWords = {
    "login",   "logout", "trust",  "forget", "trust-policy", "whoami",  "projects",      "link",
    "use",     "status", "locks",  "checkout", "add",        "delete",  "revert",        "submit",
    "pull",    "rollback", "unlock", "addproject", "backups", "backupproject", "delproject", "adduser",
    "deluser", "password", "setrole", "assignmember", "removemember"};

// Returns the text of a line that must not run. If the line parses, the test is marked failed and
// an empty string comes back, so the caller's own checks can go on without reading an error that
// isn't there; a wrong kind fails too but still returns the text.
std::string answer(const std::string& line, LineErrorKind kind = LineErrorKind::Help) {
  const auto got = parse_line(line);
  if (got) {
    ADD_FAILURE() << line << " parsed as a command";
    return {};
  }
  EXPECT_EQ(got.error().kind, kind) << line;
  return got.error().text;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Help, RootListsTheCommandsInTableOrderWithoutDescriptions) {
  const std::string page = answer("help");
  EXPECT_TRUE(page.starts_with("Tessary-CLI \u2014 command-line client for Tessary\n")) << page;
  std::size_t at = 0;
  for (const auto& word : kWords) {
    // Each command's row is its word alone: none of the 29 shows a description in the listing.
    const auto row = page.find("\n  " + word + "\n", at);
    ASSERT_NE(row, std::string::npos) << word << " missing or out of order in:\n" << page;
    // Steps one character past the start of the match, not past the whole row, because the line
    // feed that ends a row also begins the next. If the login row matched at offset 0, its closing
    // line feed is at offset 8, and the search for logout must still find it.
    at = row + 1;
  }
  EXPECT_EQ(answer("-h"), page);
  EXPECT_EQ(answer("--help"), page);
  EXPECT_EQ(answer(""), page);
}

TEST(Help, EveryCommandHasAHelpPageAndTheWordsRoundTrip) {
  for (std::size_t tag = 0; tag < kWords.size(); ++tag) {
    const auto& word = kWords[tag];
    EXPECT_TRUE(holds(answer(word + " -h"), "Usage: tessary " + word + " [OPTIONS]")) << word;
    EXPECT_EQ(answer(word + " --help"), answer("help " + word)) << word;
  }
}

TEST(Help, LongDescriptionsShowOnlyOnTheLongPage) {
  const std::vector<std::pair<std::string, std::string>> about = {
      {"forget",
       "Drop every trust record for a host.\n\nPinned fingerprint and CA enrolment alike, returning the host to "
       "first-contact state: the next connection to it decides trust again from scratch. Use it when a server has "
       "been rebuilt and legitimately presents a different certificate.\n\n"},
      {"trust-policy",
       "Show or change whether Tessary trusts certificate authorities.\n\nOn by default: a server on a domain with a "
       "certificate signed by a public authority is accepted without a fingerprint prompt. Turning it off forgets "
       "every host accepted that way and requires a fingerprint for all of them \u2014 hosts enrolled by hand with "
       "`trust --ca` are kept.\n\n"},
      {"backups",
       "Every backup on the server, with what is known about each.\n\nLists the files in the server's Backups "
       "folder: name, size, the project and revision count each holds, when it was taken and by whom. A file that "
       "is damaged, or is not a Tessary backup at all, is listed too and says so \u2014 the folder is somewhere "
       "files arrive by hand.\n\nAdmins and the owner only.\n\n"},
      {"backupproject",
       "Archive a project as it stands right now.\n\nWrites one file into the server's Backups folder holding the "
       "project's whole history, its content and its member list. The filename is the project's name with today's "
       "date on it; taking two in one day does not overwrite the first. Build a project back out of one with "
       "`addproject <name> <backup>`.\n\nAdmins and the owner only.\n\n"},
  };
  for (const auto& [word, text] : about) {
    EXPECT_TRUE(answer("help " + word).starts_with(text + "Usage: ")) << answer("help " + word);
    EXPECT_TRUE(answer(word + " -h").starts_with("Usage: ")) << answer(word + " -h");
  }
  // submit has no long description, so even its long page opens with the usage line.
  EXPECT_TRUE(answer("submit --help").starts_with("Usage: "));
}

TEST(Help, ArgumentHelpTextsAreDeclared) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"login", "Store a device-bound token on this machine so later commands don't prompt"},
      {"trust",
       "Trust this host by validating its certificate against a public certificate authority, instead of pinning a "
       "fingerprint. For a managed/hosted server whose certificate rotates, where a pin would break on every "
       "renewal"},
      {"trust", "Replace an existing pinned fingerprint when enrolling with --ca"},
      {"addproject",
       "Optionally build the project from a backup instead of empty. The backup's name as `backups` lists it"},
      {"delproject",
       "Mandatory wherever we can't prompt (the desktop console, pipes, CI). The CLI asks for the project name "
       "instead when it has a terminal \u2014 see tessary-cli's main"},
  };
  // trust comes up twice because two of its texts are checked. A text must be found as one
  // unbroken string, so a page that wrapped it over lines would fail.
  for (const auto& [word, text] : texts) {
    EXPECT_TRUE(holds(answer(word + " -h"), text)) << word;
    EXPECT_TRUE(holds(answer(word + " --help"), text)) << word;
  }
}

TEST(Help, FormsAndValueNamesInUsage) {
  EXPECT_TRUE(holds(answer("submit -h"), "-m, --message <MESSAGE>"));
  // The line feeds on both sides demand a row with -f alone: a long form or a description beside
  // it would fail.
  EXPECT_TRUE(holds(answer("revert -h"), "\n  -f\n"));
  EXPECT_TRUE(holds(answer("trust -h"), "--fingerprint <FINGERPRINT>"));
  EXPECT_TRUE(holds(answer("rollback -h"), "Usage: tessary rollback [OPTIONS] <PATH> <REVISION>\n"));
  EXPECT_TRUE(holds(answer("addproject -h"), "Usage: tessary addproject [OPTIONS] <NAME> [BACKUP]\n"));
  EXPECT_TRUE(holds(answer("status -h"), "  -p, --project <PROJECT>"));
  EXPECT_FALSE(holds(answer("status -h"), "--version"));
}

TEST(Version, IsTheProgramNameAndVersion) {
  EXPECT_EQ(answer("--version", LineErrorKind::Version), "tessary 0.3.0\n");
  EXPECT_EQ(answer("-V", LineErrorKind::Version), "tessary 0.3.0\n");
  // An option before -V and a command after it change nothing: the answer is still the version.
  EXPECT_EQ(answer("--json -V status", LineErrorKind::Version), "tessary 0.3.0\n");
}

}  // namespace
}  // namespace tessary::commands
