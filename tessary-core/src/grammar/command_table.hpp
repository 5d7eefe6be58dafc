#pragma once
// The command table's shape, shared by the parser (commands.cpp) and the help pages
// (command_help.cpp): each command's word, its arguments, the rules between them and the
// conversion into its `Cmd` alternative.
#include <span>
#include <string_view>

#include "grammar/commands.hpp"

namespace tessary::commands {

enum class Kind {
  Positional,  // one word, by its place
  Many,        // every remaining positional word
  Option,      // one value after its form, or attached with "--long=value"
  Flag,        // no value
};

struct Arg {
  std::string_view id{};
  Kind kind = Kind::Flag;
  char short_form = 0;          // 0: none
  std::string_view long_form{};  // without the two hyphens; empty: none
  std::string_view value_name{}; // positionals and options
  bool required = false;
  bool number = false;  // an unsigned 64-bit decimal number
  bool secret = false;  // its value is never echoed in an error
  std::string_view help{};
};

// Two arguments of one command, by id.
struct Rule {
  std::string_view first;
  std::string_view second;
};

class Reader;

struct Command {
  std::string_view word{};
  std::span<const Arg> args{};
  std::string_view long_about{};      // shown by --help and `help WORD`; the short one is always empty
  std::span<const Rule> conflicts{};  // both given is an error
  std::span<const Rule> requirements{};  // `first` given without `second` is an error
  Cmd (*convert)(Reader&) = nullptr;
};

// The two global options, accepted before and after the command word.
inline constexpr Arg kJsonArg{.id = "json", .kind = Kind::Flag, .long_form = "json"};
inline constexpr Arg kProjectArg{
    .id = "project", .kind = Kind::Option, .short_form = 'p', .long_form = "project", .value_name = "PROJECT"};

inline bool is_positional(const Arg& arg) { return arg.kind == Kind::Positional || arg.kind == Kind::Many; }

// Every command, in tag order: entry i converts into alternative i of `Cmd`.
std::span<const Command> all_commands();

// The command whose word is `word`; null when there is none.
const Command* command_named(std::string_view word);

}  // namespace tessary::commands
