/*
 * Turns a command line into a Cli value or into the LineError that answers it. The line is split
 * into words by shell-like quoting rules, then LineParser walks the words once and stores what it
 * finds in slots that run parallel to the arguments of the command's table entry. Once the whole
 * line is read, the rules between arguments are checked, and the entry's conversion pulls the
 * values out by id through a Reader. A new command needs an entry in the table at the place of its
 * alternative in `Cmd`; the parser itself holds no code for single commands apart from `help`.
 */
#include "grammar/commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

#include "grammar/command_help.hpp"
#include "grammar/command_table.hpp"

namespace tessary::commands {

// ---- word splitting ---------------------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> split_words(std::string_view line) {
  const auto unbalanced = std::unexpected<std::string>("unbalanced quotes");
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun, even if it is still empty ("")
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    // Only a blank outside quotes ends a word, so pieces that touch are joined: a'b c'"d" is the
    // single word ab cd.
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) {
        words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // gathered.
        word.clear();
        in_word = false;
      }
      ++i;
    } else if (c == '#' && !in_word) {
      // A comment begins only where no word has, so a#b stays one word. The newline is left for
      // the next round, which treats it as a blank.
      const auto end = line.find('\n', i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '\'') {
      // Nothing is special between single quotes, a backslash included, so the next quote closes
      // them.
      const auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return unbalanced;
      word.append(line.substr(i + 1, close - i - 1));
      // Set even when nothing was appended, so that '' yields an empty word instead of vanishing.
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        // The line ended inside the quotes. A backslash as the last character also ends up here,
        // after being added to the word.
        if (i >= n) return unbalanced;
        const char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n) {
          const char e = line[i + 1];
          // Within double quotes a backslash is dropped only before these four: "\$" gives $,
          // while "\n" typed as two characters keeps both.
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
            i += 2;
            continue;
          }
          // A backslash before a line break joins the two lines: both characters disappear.
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        word += d;  // any other backslash stays, with the character after it
        ++i;
      }
    } else if (c == '\\') {
      // A backslash with nothing after it is reported with the same text as an open quote.
      if (i + 1 >= n) return unbalanced;
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        in_word = true;
      }
      i += 2;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  // The last word usually has no blank after it to push it.
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace {

// What the parse found for one argument: its values (none for a flag) and the place of its first
// word on the line, so a conflict names the later of the two.
struct Given {
  std::vector<std::string> values{};
  std::size_t at = 0;
};

// The parse of the argument `id` of `cmd`; null when it was not given.
const Given* find_given(const Command& cmd, const std::vector<std::optional<Given>>& given, std::string_view id) {
  // `given` must have one slot per argument of `cmd`, in the same order, since one index serves
  // both.
  for (std::size_t i = 0; i < cmd.args.size(); ++i) {
    if (cmd.args[i].id == id) return given[i] ? &*given[i] : nullptr;
  }
  return nullptr;
}

// "0" to "18446744073709551615", an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_revision(std::string_view text) {
  // Removed here because from_chars accepts no plus sign. Only one is taken off, so "++5" still
  // fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // The error code catches a value past the 64-bit range, such as 18446744073709551616; the
  // pointer catches trailing text, as in "12x", where the conversion stops early without an error.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

// Fills one variant from the parse of its command. A required value that is absent yields an empty
// field and records the first such id; the caller then reports it instead of the variant.
class Reader {
 public:
  // Both arguments are kept by reference and must outlive the reader.
  Reader(const Command& cmd, const std::vector<std::optional<Given>>& given) : cmd_(cmd), given_(given) {}

  // For a required value: absence is recorded as well as answered with an empty string, because an
  // empty string may also have been given.
  std::string text(std::string_view id) {
    const auto* g = find(id);
    if (g == nullptr || g->values.empty()) {
      note_missing(id);
      return {};
    }
    return g->values.front();
  }
  // For a value that may be left out: absence is an ordinary result and is not recorded as
  // missing.
  std::optional<std::string> optional(std::string_view id) {
    const auto* g = find(id);
    if (g == nullptr || g->values.empty()) return std::nullopt;
    return g->values.front();
  }
  // An argument that was not given and an empty list look the same to the command.
  std::vector<std::string> list(std::string_view id) {
    const auto* g = find(id);
    return g == nullptr ? std::vector<std::string>{} : g->values;
  }
  // A flag has no values, so the existence of its slot is the whole answer.
  bool flag(std::string_view id) { return find(id) != nullptr; }
  // The 0 returned for a missing number is also a valid revision; only `missing` tells the two
  // apart, so it must be checked before the result is used.
  std::uint64_t number(std::string_view id) {
    const auto* g = find(id);
    const auto value = g == nullptr || g->values.empty() ? std::nullopt : parse_revision(g->values.front());
    if (!value) {
      note_missing(id);
      return 0;
    }
    return *value;
  }

  const std::optional<std::string>& missing() const { return missing_; }

 private:
  const Given* find(std::string_view id) const { return find_given(cmd_, given_, id); }
  void note_missing(std::string_view id) {
    // Later misses do not replace the first one, which is the one reported.
    if (!missing_) missing_ = std::string(id);
  }

  const Command& cmd_;
  const std::vector<std::optional<Given>>& given_;
  std::optional<std::string> missing_;
};

namespace {

constexpr Arg kPaths{.id = "paths", .kind = Kind::Many, .value_name = "PATHS"};
// There is no long form, so a command using this one accepts -f but answers --force as an
// unexpected argument.
constexpr Arg kShortForce{.id = "force", .kind = Kind::Flag, .short_form = 'f'};
constexpr Arg kHost{.id = "host", .kind = Kind::Positional, .value_name = "HOST"};
constexpr Arg kProject{.id = "project", .kind = Kind::Positional, .value_name = "PROJECT", .required = true};
constexpr Arg kHandle{.id = "handle", .kind = Kind::Positional, .value_name = "HANDLE", .required = true};
// One secret argument changes the errors of the whole command: the parser then withholds each word
// it would otherwise quote, since a password may have landed in the wrong place.
constexpr Arg kPassword{
    .id = "password", .kind = Kind::Positional, .value_name = "PASSWORD", .required = true, .secret = true};

constexpr Arg kLoginArgs[] = {
    {.id = "server", .kind = Kind::Option, .long_form = "server", .value_name = "SERVER"},
    {.id = "user", .kind = Kind::Option, .long_form = "user", .value_name = "USER"},
    {.id = "remember",
     .kind = Kind::Flag,
     .long_form = "remember",
     .help = "Store a device-bound token on this machine so later commands don't prompt"},
};
// The host is optional here and in `forget`; the executor resolves it when it is left out.
constexpr Arg kTrustArgs[] = {
    kHost,
    {.id = "fingerprint", .kind = Kind::Option, .long_form = "fingerprint", .value_name = "FINGERPRINT"},
    {.id = "ca",
     .kind = Kind::Flag,
     .long_form = "ca",
     .help = "Trust this host by validating its certificate against a public certificate authority, instead of "
             "pinning a fingerprint. For a managed/hosted server whose certificate rotates, where a pin would "
             "break on every renewal"},
    {.id = "force",
     .kind = Kind::Flag,
     .long_form = "force",
     .help = "Replace an existing pinned fingerprint when enrolling with --ca"},
};
// The order within a conflict does not matter, as the message is arranged by the places of the
// words on the line.
constexpr Rule kTrustConflicts[] = {{"ca", "fingerprint"}};
// A requirement works in one direction: --force needs --ca, but --ca may stand alone.
constexpr Rule kTrustRequirements[] = {{"force", "ca"}};
constexpr Arg kForgetArgs[] = {kHost};
constexpr Arg kTrustPolicyArgs[] = {
    {.id = "disable_ca", .kind = Kind::Flag, .long_form = "disable-ca"},
    {.id = "enable_ca", .kind = Kind::Flag, .long_form = "enable-ca"},
};
constexpr Rule kTrustPolicyConflicts[] = {{"disable_ca", "enable_ca"}};
// Positionals are filled in table order, so moving one entry past another changes what the user
// has to type: here the project, then the folder.
constexpr Arg kLinkArgs[] = {
    kProject,
    {.id = "folder", .kind = Kind::Positional, .value_name = "FOLDER", .required = true},
};
constexpr Arg kProjectArgs[] = {kProject};
constexpr Arg kPathsArgs[] = {kPaths};
constexpr Arg kPathsForceArgs[] = {kPaths, kShortForce};
constexpr Arg kSubmitArgs[] = {
    kPaths,
    {.id = "message",
     .kind = Kind::Option,
     .short_form = 'm',
     .long_form = "message",
     .value_name = "MESSAGE",
     .required = true},
};
// `number` makes the parser check the revision as soon as it is read, so `rollback a.txt x` fails
// there and not in the conversion.
constexpr Arg kRollbackArgs[] = {
    {.id = "path", .kind = Kind::Positional, .value_name = "PATH", .required = true},
    {.id = "revision", .kind = Kind::Positional, .value_name = "REVISION", .required = true, .number = true},
    kShortForce,
};
constexpr Arg kUnlockArgs[] = {kShortForce, kPaths};
// The required name precedes the optional backup because words are assigned strictly by place; a
// single word is therefore the name.
constexpr Arg kAddprojectArgs[] = {
    {.id = "name", .kind = Kind::Positional, .value_name = "NAME", .required = true},
    {.id = "backup",
     .kind = Kind::Positional,
     .value_name = "BACKUP",
     .help = "Optionally build the project from a backup instead of empty. The backup's name as `backups` lists it"},
};
constexpr Arg kDelprojectArgs[] = {
    kProject,
    {.id = "force",
     .kind = Kind::Flag,
     .short_form = 'f',
     .help = "Mandatory wherever we can't prompt (the desktop console, pipes, CI). The CLI asks for the project "
             "name instead when it has a terminal \u2014 see tessary-cli's main"},
};
constexpr Arg kHandleArgs[] = {kHandle};
constexpr Arg kHandlePasswordArgs[] = {kHandle, kPassword};
constexpr Arg kSetroleArgs[] = {
    kHandle,
    {.id = "role", .kind = Kind::Positional, .value_name = "ROLE", .required = true},
};
constexpr Arg kHandleProjectArgs[] = {
    kHandle,
    {.id = "project", .kind = Kind::Positional, .value_name = "PROJECT", .required = true},
};

// In tag order: entry i converts into alternative i of `Cmd`.
constexpr Command kCommands[] = {
    {.word = "login",
     .args = kLoginArgs,
     .convert = [](Reader& r) -> Cmd { return Login{r.optional("server"), r.optional("user"), r.flag("remember")}; }},
    {.word = "logout", .convert = [](Reader&) -> Cmd { return Logout{}; }},
    {.word = "trust",
     .args = kTrustArgs,
     .conflicts = kTrustConflicts,
     .requirements = kTrustRequirements,
     .convert = [](Reader& r) -> Cmd {
       // Values reach the fields of the variant by position. The two flags are read as the same
       // type, as are the two optional texts, so swapping a pair would still compile and silently
       // exchange their meaning.
       return Trust{r.optional("host"), r.optional("fingerprint"), r.flag("ca"), r.flag("force")};
     }},
    {.word = "forget",
     .args = kForgetArgs,
     .long_about = "Drop every trust record for a host.\n\n"
                   "Pinned fingerprint and CA enrolment alike, returning the host to first-contact state: the next "
                   "connection to it decides trust again from scratch. Use it when a server has been rebuilt and "
                   "legitimately presents a different certificate.",
     .convert = [](Reader& r) -> Cmd { return Forget{r.optional("host")}; }},
    {.word = "trust-policy",
     .args = kTrustPolicyArgs,
     .long_about = "Show or change whether Tessary trusts certificate authorities.\n\n"
                   "On by default: a server on a domain with a certificate signed by a public authority is accepted "
                   "without a fingerprint prompt. Turning it off forgets every host accepted that way and requires a "
                   "fingerprint for all of them \u2014 hosts enrolled by hand with `trust --ca` are kept.",
     .conflicts = kTrustPolicyConflicts,
     .convert = [](Reader& r) -> Cmd { return TrustPolicy{r.flag("disable_ca"), r.flag("enable_ca")}; }},
    {.word = "whoami", .convert = [](Reader&) -> Cmd { return Whoami{}; }},
    {.word = "projects", .convert = [](Reader&) -> Cmd { return Projects{}; }},
    {.word = "link",
     .args = kLinkArgs,
     .convert = [](Reader& r) -> Cmd { return Link{r.text("project"), r.text("folder")}; }},
    {.word = "use", .args = kProjectArgs, .convert = [](Reader& r) -> Cmd { return Use{r.text("project")}; }},
    {.word = "status", .args = kPathsArgs, .convert = [](Reader& r) -> Cmd { return Status{r.list("paths")}; }},
    {.word = "locks", .args = kPathsArgs, .convert = [](Reader& r) -> Cmd { return Locks{r.list("paths")}; }},
    {.word = "checkout",
     .args = kPathsArgs,
     .convert = [](Reader& r) -> Cmd { return Checkout{r.list("paths")}; }},
    {.word = "add", .args = kPathsArgs, .convert = [](Reader& r) -> Cmd { return Add{r.list("paths")}; }},
    {.word = "delete",
     .args = kPathsForceArgs,
     .convert = [](Reader& r) -> Cmd { return Delete{r.list("paths"), r.flag("force")}; }},
    {.word = "revert",
     .args = kPathsForceArgs,
     .convert = [](Reader& r) -> Cmd { return Revert{r.list("paths"), r.flag("force")}; }},
    {.word = "submit",
     .args = kSubmitArgs,
     .convert = [](Reader& r) -> Cmd { return Submit{r.list("paths"), r.text("message")}; }},
    {.word = "pull",
     .args = kPathsForceArgs,
     .convert = [](Reader& r) -> Cmd { return Pull{r.list("paths"), r.flag("force")}; }},
    {.word = "rollback",
     .args = kRollbackArgs,
     .convert = [](Reader& r) -> Cmd { return Rollback{r.text("path"), r.number("revision"), r.flag("force")}; }},
    {.word = "unlock",
     .args = kUnlockArgs,
     .convert = [](Reader& r) -> Cmd { return Unlock{r.flag("force"), r.list("paths")}; }},
    {.word = "addproject",
     .args = kAddprojectArgs,
     .convert = [](Reader& r) -> Cmd { return Addproject{r.text("name"), r.optional("backup")}; }},
    {.word = "backups",
     .long_about = "Every backup on the server, with what is known about each.\n\n"
                   "Lists the files in the server's Backups folder: name, size, the project and revision count each "
                   "holds, when it was taken and by whom. A file that is damaged, or is not a Tessary backup at all, "
                   "is listed too and says so \u2014 the folder is somewhere files arrive by hand.\n\n"
                   "Admins and the owner only.",
     .convert = [](Reader&) -> Cmd { return Backups{}; }},
    {.word = "backupproject",
     .args = kProjectArgs,
     .long_about = "Archive a project as it stands right now.\n\n"
                   "Writes one file into the server's Backups folder holding the project's whole history, its content "
                   "and its member list. The filename is the project's name with today's date on it; taking two in "
                   "one day does not overwrite the first. Build a project back out of one with `addproject <name> "
                   "<backup>`.\n\n"
                   "Admins and the owner only.",
     .convert = [](Reader& r) -> Cmd { return Backupproject{r.text("project")}; }},
    {.word = "delproject",
     .args = kDelprojectArgs,
     .convert = [](Reader& r) -> Cmd { return Delproject{r.text("project"), r.flag("force")}; }},
    {.word = "adduser",
     .args = kHandlePasswordArgs,
     .convert = [](Reader& r) -> Cmd { return Adduser{r.text("handle"), r.text("password")}; }},
    {.word = "deluser", .args = kHandleArgs, .convert = [](Reader& r) -> Cmd { return Deluser{r.text("handle")}; }},
    {.word = "password",
     .args = kHandlePasswordArgs,
     .convert = [](Reader& r) -> Cmd { return Password{r.text("handle"), r.text("password")}; }},
    {.word = "setrole",
     .args = kSetroleArgs,
     .convert = [](Reader& r) -> Cmd { return Setrole{r.text("handle"), r.text("role")}; }},
    {.word = "assignmember",
     .args = kHandleProjectArgs,
     .convert = [](Reader& r) -> Cmd { return Assignmember{r.text("handle"), r.text("project")}; }},
    {.word = "removemember",
     .args = kHandleProjectArgs,
     .convert = [](Reader& r) -> Cmd { return Removemember{r.text("handle"), r.text("project")}; }},
};
// Catches an alternative without an entry, or the reverse, but only by count: two entries in the
// wrong order pass.
static_assert(std::size(kCommands) == std::variant_size_v<Cmd>);

// No command is known at this point, so the root's usage line is shown.
LineError unrecognized(std::string_view word) {
  return usage_error(nullptr, "unrecognized subcommand '" + shown(word) + "'");
}

// ---- parsing ----------------------------------------------------------------------------------

// One left-to-right pass over the words: global options anywhere, the command word, then the
// command's own options and positionals; help and version answer as soon as they are read.
class LineParser {
 public:
  // The words are owned by the parser, since later steps hold references into them during the
  // parse.
  explicit LineParser(std::vector<std::string> words) : words_(std::move(words)) {}

  // Reads the line, then checks it, then converts it. The last two need a command, so its absence
  // is answered in between.
  std::expected<Cli, LineError> run() {
    if (words_.empty()) return std::unexpected(LineError{LineErrorKind::Help, root_help()});
    for (pos_ = 0; pos_ < words_.size(); ++pos_) {
      // The "error" that ends the loop may just as well be a help page or the version line; what
      // follows on the line is then not looked at.
      if (auto done = step(); done) return std::unexpected(std::move(*done));
    }
    // Reached when the line held only global options, for example `--json` alone.
    if (cmd_ == nullptr) {
      std::string list;
      for (const auto& cmd : kCommands) list += std::string(cmd.word) + ", ";
      return std::unexpected(
          usage_error(nullptr, "a command is required but none was given\n  [commands: " + list + "help]"));
    }
    if (auto failed = validate(); failed) return std::unexpected(std::move(*failed));
    return convert();
  }

 private:
  // Handles words_[pos_] (and an option's value after it); a LineError ends the parse.
  std::optional<LineError> step() {
    const std::string& word = words_[pos_];
    // Must come before the hyphen tests: after "--", words such as "-x" and even a second "--" are
    // values.
    if (cmd_ != nullptr && separated_) return positional(word);
    if (cmd_ != nullptr && word == "--") {
      separated_ = true;
      return std::nullopt;
    }
    // A bare "--" is too short for this test. Before the command word it falls through to the
    // short options and is rejected there.
    if (word.size() > 2 && word.starts_with("--")) return long_option(word);
    // A lone "-" also goes this way and is refused, as it is not two characters long.
    if (word.starts_with("-")) return short_option(word);
    if (cmd_ == nullptr) return command_word(word);
    return positional(word);
  }

  std::optional<LineError> command_word(const std::string& word) {
    // `help` has no table entry, so it is recognised before the lookup.
    if (word == "help") return help_command();
    cmd_ = command_named(word);
    if (cmd_ == nullptr) return unrecognized(word);
    // Creates one empty slot per argument. The option and positional handlers index `given_` by
    // the position in the table, so this must precede them.
    given_.assign(cmd_->args.size(), std::nullopt);
    return std::nullopt;
  }

  // `help` alone, or `help WORD`: the long help page; never reaches the conversion.
  std::optional<LineError> help_command() {
    // This looks ahead without moving `pos_`, which is fine because each way out of this method
    // ends the parse.
    const std::size_t rest = pos_ + 1;
    if (rest == words_.size()) return LineError{LineErrorKind::Help, root_help()};
    const Command* target = command_named(words_[rest]);
    if (target == nullptr) return unrecognized(words_[rest]);
    // An unknown word is reported before a surplus one, so `help nope more` complains about
    // "nope".
    if (rest + 1 < words_.size()) return usage_error(nullptr, "'help' takes one command word");
    return LineError{LineErrorKind::Help, command_help(*target, true)};
  }

  std::optional<LineError> long_option(const std::string& word) {
    const auto eq = word.find('=');
    // The name is what lies between the hyphens and the first '='. For "--message=a=b" the '=' is
    // at 9, so 9 - 2 = 7 characters give "message" and the value is "a=b". Without an '=', npos
    // makes substr run to the end.
    const std::string_view name = std::string_view(word).substr(2, eq == std::string::npos ? eq : eq - 2);
    std::optional<std::string> attached;
    // "--message=" attaches an empty value, which is different from attaching none: the next word
    // is not consumed.
    if (eq != std::string::npos) attached = word.substr(eq + 1);
    // "--help=x" is not a request for help; it continues down and ends as an unexpected argument.
    if (name == "help" && !attached) return help_page(true);
    // Version is answered only ahead of the command word; after it, the name has to match one of
    // the command's own options.
    if (name == "version" && !attached && cmd_ == nullptr) {
      return version_line();
    }
    // The global options are tried before the command's, so a command cannot give --json or
    // --project a meaning of its own.
    if (name == kJsonArg.long_form) return take(kJsonArg, json_, attached);
    if (name == kProjectArg.long_form) return take(kProjectArg, project_, attached);
    if (cmd_ != nullptr) {
      for (std::size_t i = 0; i < cmd_->args.size(); ++i) {
        const auto& arg = cmd_->args[i];
        // The test for an empty long form matters for a word like "--=x": its name is empty and
        // would otherwise match the first argument that has no long form, such as a positional.
        if (!arg.long_form.empty() && arg.long_form == name) return take(arg, given_[i], attached);
      }
    }
    return unexpected(word);
  }

  std::optional<LineError> short_option(const std::string& word) {
    // Short options cannot be bundled or carry a value in the same word: "-fx" and "-mtext" are
    // both refused.
    if (word.size() != 2) return unexpected(word);
    const char letter = word[1];
    if (letter == 'h') return help_page(false);
    if (letter == 'V' && cmd_ == nullptr) {
      return version_line();
    }
    // Tried before the command's own letters, so -p means the project after any command word.
    if (letter == kProjectArg.short_form) return take(kProjectArg, project_, std::nullopt);
    if (cmd_ != nullptr) {
      for (std::size_t i = 0; i < cmd_->args.size(); ++i) {
        if (cmd_->args[i].short_form == letter) return take(cmd_->args[i], given_[i], std::nullopt);
      }
    }
    return unexpected(word);
  }

  // Records a flag or an option; an option's value is attached ("--long=value") or the next word,
  // which must not begin with a hyphen.
  std::optional<LineError> take(const Arg& arg, std::optional<Given>& slot,
                                const std::optional<std::string>& attached) {
    // A second use is an error even with the same value; nothing is overwritten.
    if (slot) return usage_error(cmd_, "the argument '" + display(arg) + "' cannot be used multiple times");
    // The place is noted before `pos_` moves on to a value, so it is that of the option word
    // itself.
    Given given{.at = pos_};
    if (arg.kind == Kind::Flag) {
      if (attached) {
        return usage_error(cmd_, "unexpected value " + quoted(*attached) + " for '" + display(arg) +
                                     "' found; no more were expected");
      }
    } else if (attached) {
      given.values.push_back(*attached);
    } else {
      // A hyphen here is taken as the next option, not as a value. `--message=-x` still works,
      // because an attached value is not tested; a value after -m has no such way out.
      if (pos_ + 1 >= words_.size() || words_[pos_ + 1].starts_with("-")) {
        return usage_error(cmd_, "a value is required for '" + display(arg) + "' but none was supplied");
      }
      // Moving `pos_` consumes the value, so the loop in `run` continues with the word after it.
      given.values.push_back(words_[++pos_]);
    }
    // Filled only once everything was accepted, and it is the filled slot that marks a repeated
    // use.
    slot = std::move(given);
    return std::nullopt;
  }

  std::optional<LineError> positional(const std::string& word) {
    // The index lives on between calls and steps over options and flags, so positionals and
    // options may be mixed on the line. In `rollback a.txt -f 7` the second call resumes after
    // PATH and finds REVISION.
    for (; next_positional_ < cmd_->args.size(); ++next_positional_) {
      const auto& arg = cmd_->args[next_positional_];
      if (!is_positional(arg)) continue;
      auto& slot = given_[next_positional_];
      // For an argument that takes many words only the first one sets the place.
      if (!slot) slot = Given{.at = pos_};
      // Checked while the word is at hand, so the error can name it; the reader later parses the
      // same text again.
      if (arg.number && !parse_revision(word)) {
        return usage_error(cmd_, "invalid value " + quoted(word) + " for '" + display(arg) +
                                     "': expected a whole number from 0 to 18446744073709551615");
      }
      slot->values.push_back(word);
      // A single-word argument is finished and the index moves past it. For Kind::Many it stays,
      // so each later positional joins the same list.
      if (arg.kind == Kind::Positional) ++next_positional_;
      return std::nullopt;
    }
    // Each positional of the command is filled, or it has none.
    return unexpected(word);
  }

  // `long_form` has an effect only after a command word, as the root has a single page.
  std::optional<LineError> help_page(bool long_form) {
    return LineError{LineErrorKind::Help, cmd_ == nullptr ? root_help() : command_help(*cmd_, long_form)};
  }

  std::optional<LineError> unexpected(const std::string& word) {
    const bool hyphen = word.starts_with("-");
    if (const Arg* secret = secret_arg()) {
      // The word may be the secret itself (a password beginning with '-', or one word too many).
      std::string message = "unexpected argument found (not shown: this command takes " + display(*secret) + ")";
      if (hyphen) message += "\n\n  tip: a value beginning with '-' must follow '--'";
      return usage_error(cmd_, message);
    }
    std::string message = "unexpected argument " + quoted(word) + " found";
    // `cmd_` is tested first because has_positionals dereferences it. The tip appears only where a
    // word after "--" could be accepted as a kind of argument the command has.
    if (hyphen && cmd_ != nullptr && has_positionals()) {
      message += "\n\n  tip: to pass " + quoted(word) + " as a value, use '-- " + shown(word) + "'";
    }
    return usage_error(cmd_, message);
  }

  // Use this for each typed word put into an error. For a command with a secret it returns a fixed
  // note in place of the word, quotes included, whichever argument the word was meant for.
  std::string quoted(std::string_view word) const {
    if (const Arg* secret = secret_arg()) return "(not shown: this command takes " + display(*secret) + ")";
    return "'" + shown(word) + "'";
  }

  const Arg* secret_arg() const {
    // Before the command word nothing is known to be secret, so words are shown.
    if (cmd_ == nullptr) return nullptr;
    for (const auto& arg : cmd_->args) {
      if (arg.secret) return &arg;
    }
    return nullptr;
  }

  bool has_positionals() const {
    for (const auto& arg : cmd_->args) {
      if (is_positional(arg)) return true;
    }
    return false;
  }

  // Valid only once a command word was read, like the other helpers that dereference `cmd_`
  // without a test.
  const Given* find(std::string_view id) const { return find_given(*cmd_, given_, id); }

  const Arg& arg_of(std::string_view id) const {
    for (const auto& arg : cmd_->args) {
      if (arg.id == id) return arg;
    }
    return cmd_->args.front();  // the tables name only their own ids
  }

  // Conflicts, requirements and missing required arguments, after the whole line was read.
  std::optional<LineError> validate() const {
    for (const auto& rule : cmd_->conflicts) {
      const Given* a = find(rule.first);
      const Given* b = find(rule.second);
      if (a == nullptr || b == nullptr) continue;
      // In `trust --ca --fingerprint X` the words stand at 1 and 2, so the message says that
      // --fingerprint cannot be used with --ca; typed the other way round, the names change
      // places.
      const bool a_later = a->at > b->at;
      const Arg& later = arg_of(a_later ? rule.first : rule.second);
      const Arg& earlier = arg_of(a_later ? rule.second : rule.first);
      return usage_error(cmd_, "the argument '" + display(later) + "' cannot be used with '" + display(earlier) + "'");
    }
    for (const auto& rule : cmd_->requirements) {
      // Conflicts were ruled out above, so a line that breaks both kinds of rule is answered with
      // the conflict.
      if (find(rule.first) != nullptr && find(rule.second) == nullptr) {
        return usage_error(cmd_, "the argument '" + display(arg_of(rule.first)) + "' requires '" +
                                     display(arg_of(rule.second)) + "', which was not given");
      }
    }
    // All missing arguments are gathered into one answer: a bare `rollback` lists <PATH> and
    // <REVISION> together.
    std::string missing;
    for (std::size_t i = 0; i < cmd_->args.size(); ++i) {
      if (cmd_->args[i].required && !given_[i]) missing += "\n  " + display(cmd_->args[i]);
    }
    if (!missing.empty()) return usage_error(cmd_, "the following required arguments were not provided:" + missing);
    return std::nullopt;
  }

  std::expected<Cli, LineError> convert() const {
    // The reader borrows `given_`, which no longer changes, and copies the values out, so the
    // result does not depend on the parser.
    Reader reader(*cmd_, given_);
    Cmd cmd = cmd_->convert(reader);
    if (reader.missing()) {
      // Only reachable when a table and its conversion disagree; reported against the root.
      return std::unexpected(
          usage_error(nullptr, "the following required argument was not provided: " + *reader.missing()));
    }
    Cli cli{.json = json_.has_value(), .project = std::nullopt, .cmd = std::move(cmd)};
    // An option's slot is filled only together with its one value, so front() has something to
    // return.
    if (project_) cli.project = project_->values.front();
    return cli;
  }

  std::vector<std::string> words_;
  std::size_t pos_ = 0;
  const Command* cmd_ = nullptr;
  // Empty until the command word is read, then sized to its arguments.
  std::vector<std::optional<Given>> given_;  // by the index of the command's argument
  // Index into the command's arguments, options included, where the search for the next positional
  // resumes.
  std::size_t next_positional_ = 0;
  bool separated_ = false;  // "--" was read: every later word is positional
  // The global options have slots of their own because they may come before the command word, when
  // `given_` has none.
  std::optional<Given> json_;
  std::optional<Given> project_;
};

}  // namespace

// The table has static storage, so the span, and the pointers `command_named` returns, stay valid
// for the whole run.
std::span<const Command> all_commands() { return kCommands; }

// Words must match exactly, in case and length; there are no abbreviations. "help" is not in the
// table, so `help help` is answered as an unrecognized subcommand.
const Command* command_named(std::string_view word) {
  for (const auto& cmd : kCommands) {
    if (cmd.word == word) return &cmd;
  }
  return nullptr;
}

// An unbalanced line is answered with the bare message, without a usage line, since no word of it
// was parsed. An empty line, or one holding only a comment, splits into no words and gets the
// root's help.
std::expected<Cli, LineError> parse_line(std::string_view line) {
  auto words = split_words(line);
  if (!words) return std::unexpected(LineError{LineErrorKind::Unbalanced, words.error()});
  return LineParser(std::move(*words)).run();
}

}  // namespace tessary::commands
