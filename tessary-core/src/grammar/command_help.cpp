/*
 * Builds the text of the help pages, usage errors and version line from the command table. Both
 * help pages turn arguments into rows of two columns and hand them to one function that aligns
 * them, while `display` gives an argument the same spelling in usage lines, argument lists and
 * errors. Nothing is printed here: help pages are returned as strings, and the version line and
 * usage errors as a LineError for the parser to pass on.
 */
#include "grammar/command_help.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/encoding.hpp"

namespace tessary::commands {
namespace {

constexpr std::string_view kProgram = "tessary";
constexpr std::string_view kVersion = TESSARY_VERSION;
constexpr std::string_view kAbout = "Tessary-CLI \u2014 command-line client for Tessary";

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given command";

// A null `cmd` gives the root's line. Required options are spelled out ahead of the positionals,
// and optional ones are covered by [OPTIONS]: submit gives "Usage: tessary submit [OPTIONS]
// --message <MESSAGE> [PATHS]...".
std::string usage_line(const Command* cmd) {
  std::string out = "Usage: " + std::string(kProgram);
  if (cmd == nullptr) return out + " [OPTIONS] <COMMAND>";
  out += " " + std::string(cmd->word) + " [OPTIONS]";
  for (const auto& arg : cmd->args) {
    if (arg.kind == Kind::Option && arg.required) out += " " + display(arg);
  }
  for (const auto& arg : cmd->args) {
    if (is_positional(arg)) out += " " + display(arg);
  }
  return out;
}

struct Row {
  std::string left;
  std::string_view help{};
};

// One section of a help page: the left column padded to its widest entry, then the help text.
std::string section(std::string_view title, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());
  std::string out = std::string(title) + ":\n";
  for (const auto& row : rows) {
    out += "  " + row.left;
    // Two blanks separate the widest entry from its help. With "-p, --project <PROJECT>" (23) as
    // the widest, "-h, --help" (10) gets 23 - 10 + 2 = 15. A row without help gets no padding, so
    // no line ends in blanks.
    if (!row.help.empty()) out += std::string(width - row.left.size() + 2, ' ') + std::string(row.help);
    out += '\n';
  }
  return out;
}

Row option_row(const Arg& arg) {
  // Without a short form, two blanks here and two before the hyphens take the place of "-p, ", so
  // the long forms line up.
  std::string left = arg.short_form != 0 ? std::string{'-', arg.short_form} : std::string("  ");
  if (!arg.long_form.empty()) {
    left += arg.short_form != 0 ? ", --" : "  --";
    left += arg.long_form;
  }
  if (arg.kind == Kind::Option) left += " <" + std::string(arg.value_name) + ">";
  return {left, arg.help};
}

std::vector<Row> global_option_rows() {
  return {option_row(kJsonArg), option_row(kProjectArg), {"-h, --help", "Print help"}};
}

}  // namespace

// Control characters are C0, DEL and the C1 range, which holds the control sequence introducer.
std::string shown(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string word = encoding::lossy_utf8(raw);  // a stray byte could also act as a control
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (b < 0x20 || b == 0x7f) {
      // The two hex digits are the high and low half of the byte: escape, 0x1b, becomes \x1b.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else if (b == 0xc2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(word[i + 1]) <= 0x9f) {
      const auto c1 = static_cast<unsigned char>(word[i + 1]);
      out += "\\u{";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xf];
      out += '}';
      ++i;
    } else {
      out += word[i];
    }
  }
  return out;
}

std::string display(const Arg& arg) {
  const std::string name(arg.value_name);
  switch (arg.kind) {
    case Kind::Positional:
      return arg.required ? "<" + name + ">" : "[" + name + "]";
    case Kind::Many:
      return "[" + name + "]...";
    case Kind::Option:
    case Kind::Flag:
      break;
  }
  // Options and flags go by their long form; one with only a short form is written like "-f".
  std::string out = arg.long_form.empty() ? std::string{'-', arg.short_form} : "--" + std::string(arg.long_form);
  if (arg.kind == Kind::Option) out += " <" + name + ">";
  return out;
}

std::string root_help() {
  std::vector<Row> commands;
  for (const auto& cmd : all_commands()) commands.push_back({std::string(cmd.word), {}});
  commands.push_back({"help", kHelpCommandAbout});
  auto options = global_option_rows();
  options.push_back({"-V, --version", "Print version"});
  return std::string(kAbout) + "\n\n" + usage_line(nullptr) + "\n\n" + section("Commands", commands) + "\n" +
         section("Options", options);
}

std::string command_help(const Command& cmd, bool long_form) {
  std::string out;
  if (long_form && !cmd.long_about.empty()) out += std::string(cmd.long_about) + "\n\n";
  out += usage_line(&cmd) + "\n\n";
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : cmd.args) {
    if (is_positional(arg)) {
      positionals.push_back({display(arg), arg.help});
    } else {
      options.push_back(option_row(arg));
    }
  }
  // The global options follow the command's own, so the options section has rows even for a
  // command without arguments.
  for (auto& row : global_option_rows()) options.push_back(std::move(row));
  if (!positionals.empty()) out += section("Arguments", positionals) + "\n";
  return out + section("Options", options);
}

LineError version_line() {
  return {LineErrorKind::Version, std::string(kProgram) + " " + std::string(kVersion) + "\n"};
}

// `message` is inserted as it is, so a caller must put typed words through `shown` first.
LineError usage_error(const Command* cmd, std::string_view message) {
  return {LineErrorKind::Usage, "error: " + std::string(message) + "\n\n" + usage_line(cmd) +
                                    "\n\nFor more information, try '--help'.\n"};
}

}  // namespace tessary::commands
