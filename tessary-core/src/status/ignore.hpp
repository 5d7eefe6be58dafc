#pragma once
// The server's ignore rules: glob-like lines naming local files that are never offered for adding.
//
//   auto rules = ignore::IgnoreMatcher::compile(text);
//   if (rules.is_ignored("build/out.o")) ...
//
// Each line becomes one regular expression at compile time; the last rule that matches a path
// decides (a `!` rule un-ignores). Paths are workspace-relative with `/` separators.
// A matcher is immutable after compile and may be shared between threads.
#include <memory>
#include <string>
#include <string_view>

namespace tessary::ignore {

class IgnoreMatcher {
 public:
  // Never fails: comments, blank lines, a lone `!` and rules that do not compile are skipped.
  static IgnoreMatcher compile(std::string_view text);

  bool is_ignored(std::string_view path) const;

  // The expression a rule line translates to (after trimming and removing a leading `!`).
  static std::string translate(std::string_view pattern);

  std::size_t rule_count() const;

  IgnoreMatcher();
  IgnoreMatcher(IgnoreMatcher&&) noexcept;
  IgnoreMatcher& operator=(IgnoreMatcher&&) noexcept;
  ~IgnoreMatcher();

 private:
  struct Rules;
  std::unique_ptr<Rules> rules_;  // null: no rule
};

}  // namespace tessary::ignore
