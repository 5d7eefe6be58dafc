#pragma once
// The command language: one console line split like a shell splits it, then parsed into a `Cli`
// (the root options and one of the 29 commands), or into the text shown instead: a usage error, a
// help page or the version line.
//
//   auto cli = commands::parse_line("submit \"a b.txt\" -m fix");
//   if (!cli) show(cli.error().text);          // nothing runs
//   else run(std::move(*cli));
//
// Pure functions: no file, environment or global state is read, so any thread may call them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::commands {

// ---- the 29 commands, in tag order (the variant index of `Cmd`) ------------------------------

struct Login {
  std::optional<std::string> server;
  std::optional<std::string> user;
  bool remember = false;
  bool operator==(const Login&) const = default;
};
struct Logout {
  bool operator==(const Logout&) const = default;
};
struct Trust {
  std::optional<std::string> host;
  std::optional<std::string> fingerprint;
  bool ca = false;
  bool force = false;
  bool operator==(const Trust&) const = default;
};
struct Forget {
  std::optional<std::string> host;
  bool operator==(const Forget&) const = default;
};
struct TrustPolicy {
  bool disable_ca = false;
  bool enable_ca = false;
  bool operator==(const TrustPolicy&) const = default;
};
struct Whoami {
  bool operator==(const Whoami&) const = default;
};
struct Projects {
  bool operator==(const Projects&) const = default;
};
struct Link {
  std::string project;
  std::string folder;
  bool operator==(const Link&) const = default;
};
struct Use {
  std::string project;
  bool operator==(const Use&) const = default;
};
struct Status {
  std::vector<std::string> paths;
  bool operator==(const Status&) const = default;
};
struct Locks {
  std::vector<std::string> paths;
  bool operator==(const Locks&) const = default;
};
struct Checkout {
  std::vector<std::string> paths;
  bool operator==(const Checkout&) const = default;
};
struct Add {
  std::vector<std::string> paths;
  bool operator==(const Add&) const = default;
};
struct Delete {
  std::vector<std::string> paths;
  bool force = false;
  bool operator==(const Delete&) const = default;
};
struct Revert {
  std::vector<std::string> paths;
  bool force = false;
  bool operator==(const Revert&) const = default;
};
struct Submit {
  std::vector<std::string> paths;
  std::string message;
  bool operator==(const Submit&) const = default;
};
struct Pull {
  std::vector<std::string> paths;
  bool force = false;
  bool operator==(const Pull&) const = default;
};
struct Rollback {
  std::string path;
  std::uint64_t revision = 0;
  bool force = false;
  bool operator==(const Rollback&) const = default;
};
struct Unlock {
  bool force = false;
  std::vector<std::string> paths;
  bool operator==(const Unlock&) const = default;
};
struct Addproject {
  std::string name;
  std::optional<std::string> backup;
  bool operator==(const Addproject&) const = default;
};
struct Backups {
  bool operator==(const Backups&) const = default;
};
struct Backupproject {
  std::string project;
  bool operator==(const Backupproject&) const = default;
};
struct Delproject {
  std::string project;
  bool force = false;
  bool operator==(const Delproject&) const = default;
};
struct Adduser {
  std::string handle;
  std::string password;
  bool operator==(const Adduser&) const = default;
};
struct Deluser {
  std::string handle;
  bool operator==(const Deluser&) const = default;
};
struct Password {
  std::string handle;
  std::string password;
  bool operator==(const Password&) const = default;
};
struct Setrole {
  std::string handle;
  std::string role;
  bool operator==(const Setrole&) const = default;
};
struct Assignmember {
  std::string handle;
  std::string project;
  bool operator==(const Assignmember&) const = default;
};
struct Removemember {
  std::string handle;
  std::string project;
  bool operator==(const Removemember&) const = default;
};

using Cmd = std::variant<Login, Logout, Trust, Forget, TrustPolicy, Whoami, Projects, Link, Use, Status, Locks,
                         Checkout, Add, Delete, Revert, Submit, Pull, Rollback, Unlock, Addproject, Backups,
                         Backupproject, Delproject, Adduser, Deluser, Password, Setrole, Assignmember,
                         Removemember>;

// One parsed command line. `json` and `project` are the two global options, accepted before or
// after the command word.
struct Cli {
  bool json = false;
  std::optional<std::string> project;
  Cmd cmd;
  bool operator==(const Cli&) const = default;
};

// Why a line gave text instead of a command. Every kind is answered by showing `text` and running
// nothing; the kind only tells a request for help or the version apart from a mistake.
enum class LineErrorKind {
  Unbalanced,  // an unclosed quote or a trailing backslash: "unbalanced quotes"
  Usage,       // the parser's error with the usage line of the command concerned
  Help,        // a help page (also the answer to a line with no words)
  Version,     // "tessary 0.3.0" and a line feed
};

struct LineError {
  LineErrorKind kind;
  std::string text;  // complete and plain (no terminal control sequences); rendered pages end with a line feed
};

// Shell-style word splitting: blanks (space, tab, line feed) separate; `#` where a word would begin
// starts a comment up to the next line feed; single quotes are literal; inside double quotes a
// backslash escapes only $ ` " \ and a line feed; outside quotes a backslash makes the next
// character literal; touching pieces form one word. An unclosed quote or a final backslash fails
// with "unbalanced quotes".
std::expected<std::vector<std::string>, std::string> split_words(std::string_view line);

// The whole pipeline: split, parse against the command table, convert into `Cli`.
std::expected<Cli, LineError> parse_line(std::string_view line);

}  // namespace tessary::commands
