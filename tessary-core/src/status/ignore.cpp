#include "status/ignore.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>

#include "base/encoding.hpp"

namespace tessary::ignore {

namespace {

constexpr std::string_view kEscaped = "$()+.\\^{|}";

constexpr std::array<std::string_view, 14> kPosixClasses = {
    "alnum", "alpha", "ascii", "blank", "cntrl", "digit", "graph",
    "lower", "print", "punct", "space", "upper", "word",  "xdigit"};

// Length of a POSIX class item such as "[:alpha:]" or "[:^digit:]" at `at`, or 0.
std::size_t posix_item(std::string_view expr, std::size_t at) {
  if (expr.substr(at, 2) != "[:") return 0;
  std::size_t name = at + 2;
  if (name < expr.size() && expr[name] == '^') ++name;
  const std::size_t close = expr.find(":]", name);
  if (close == std::string_view::npos) return 0;
  const std::string_view n = expr.substr(name, close - name);
  if (std::find(kPosixClasses.begin(), kPosixClasses.end(), n) == kPosixClasses.end()) return 0;
  return close + 2 - at;
}

// The rules are written for a pattern engine whose character classes nest (`[a[bc]]`) and take
// set operators (`&&`, `--`, `~~`). RE2 reads the same text as one flat class with literal `[`,
// `&` or `-`, so it would match different names. A rule whose expression uses such a class is
// dropped, like a rule that does not compile. POSIX items (`[[:alpha:]]`) mean the same in both.
bool classes_are_flat(std::string_view expr) {
  bool in_class = false;
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (!in_class) {
      if (c != '[') continue;
      in_class = true;
      if (i + 1 < expr.size() && expr[i + 1] == '^') ++i;
      if (i + 1 < expr.size() && expr[i + 1] == ']') ++i;  // a leading `]` is a member
      continue;
    }
    if (c == ']') {
      in_class = false;
    } else if (c == '[') {
      const std::size_t item = posix_item(expr, i);
      if (item == 0) return false;
      i += item - 1;
    } else if ((c == '&' || c == '-' || c == '~') && i + 1 < expr.size() && expr[i + 1] == c) {
      return false;
    }
  }
  return true;
}

RE2::Options rule_options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

struct IgnoreMatcher::Rules {
  struct Rule {
    std::unique_ptr<RE2> expression;
    bool negated = false;
  };
  std::vector<Rule> list;
  // All rules in one automaton, so a path is searched once instead of once per rule.
  std::unique_ptr<RE2::Set> set;
};

IgnoreMatcher::IgnoreMatcher() = default;
IgnoreMatcher::IgnoreMatcher(IgnoreMatcher&&) noexcept = default;
IgnoreMatcher& IgnoreMatcher::operator=(IgnoreMatcher&&) noexcept = default;
IgnoreMatcher::~IgnoreMatcher() = default;

std::size_t IgnoreMatcher::rule_count() const { return rules_ ? rules_->list.size() : 0; }

std::string IgnoreMatcher::translate(std::string_view pattern) {
  bool directory = false;
  if (pattern.ends_with('/')) {
    directory = true;
    pattern.remove_suffix(1);
  }
  bool anchored = false;
  if (pattern.starts_with('/')) {
    anchored = true;
    pattern.remove_prefix(1);
  }
  if (pattern.find('/') != std::string_view::npos) anchored = true;

  std::string body;
  body.reserve(pattern.size() * 2);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        if (i + 2 < pattern.size() && pattern[i + 2] == '/') {
          body += "(?:.*/)?";
          i += 2;
        } else {
          body += ".*";
          i += 1;
        }
      } else {
        body += "[^/]*";
      }
    } else if (c == '?') {
      body += "[^/]";
    } else if (c == '[') {
      body += '[';
      if (i + 1 < pattern.size() && pattern[i + 1] == '!') {
        body += '^';
        ++i;
      }
      bool closed = false;
      for (++i; i < pattern.size(); ++i) {
        const char m = pattern[i];
        if (m == ']') {
          closed = true;
          break;
        }
        if (m == '\\' || m == '^') body += '\\';
        body += m;
      }
      body += ']';
      if (!closed) break;
    } else {
      if (kEscaped.find(c) != std::string_view::npos) body += '\\';
      body += c;
    }
  }
  return std::string(anchored ? "^" : "(?:^|/)") + body + (directory ? "/" : "(?:/|$)");
}

IgnoreMatcher IgnoreMatcher::compile(std::string_view text) {
  auto rules = std::make_unique<Rules>();
  const RE2::Options options = rule_options();
  std::vector<std::string> expressions;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = encoding::trim_space(line);
    if (line.empty() || line.front() == '#') continue;
    bool negated = false;
    if (line.front() == '!') {
      negated = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    std::string expression = translate(line);
    if (!classes_are_flat(expression)) continue;
    auto re = std::make_unique<RE2>(expression, options);
    if (!re->ok()) continue;
    rules->list.push_back(Rules::Rule{std::move(re), negated});
    expressions.push_back(std::move(expression));
  }

  IgnoreMatcher m;
  if (rules->list.empty()) return m;
  auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
  bool added = true;
  for (const auto& e : expressions) added = added && set->Add(e, nullptr) >= 0;
  if (added && set->Compile()) rules->set = std::move(set);  // else one search per rule
  m.rules_ = std::move(rules);
  return m;
}

bool IgnoreMatcher::is_ignored(std::string_view path) const {
  if (!rules_) return false;
  const auto& list = rules_->list;
  const re2::StringPiece text(path.data(), path.size());
  if (rules_->set) {
    std::vector<int> matched;
    RE2::Set::ErrorInfo info{};
    if (rules_->set->Match(text, &matched, &info)) {
      const int last = *std::max_element(matched.begin(), matched.end());
      return !list[static_cast<std::size_t>(last)].negated;
    }
    if (info.kind == RE2::Set::kNoError) return false;
    // The automaton ran out of memory on this path: fall back to one search per rule.
  }
  // The last matching rule decides, so the walk from the end stops at the first match.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (RE2::PartialMatch(text, *it->expression)) return !it->negated;
  }
  return false;
}

}  // namespace tessary::ignore
