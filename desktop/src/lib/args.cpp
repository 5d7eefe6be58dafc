/*
 * Turns the JSON text of a command's arguments into typed values, decoding an argument only when
 * it is asked for. ArgMap::parse moves the text into shared storage, and split_object walks it
 * with Scanner to map each key to a view of its value's raw text. ArgReader's methods look up one
 * view each, check it and fill the caller's variable. The first failure is kept in error_ and
 * later reads take no value, so calls can be chained and the outcome checked once. The views are
 * valid only while the shared text is held and unchanged.
 */
#include "args.hpp"

#include <algorithm>
#include <cstring>

#include "request.hpp"

namespace tessary::desktop {
namespace {

// Walks JSON text just far enough to find where each value ends; the values themselves are
// checked by whichever reader takes them.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  bool done() const { return i_ == s_.size(); }
  std::size_t pos() const { return i_; }

  // At a quote: moves past the closing quote.
  bool skip_string() {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        // Steps over the escaped character too, so \" does not end the string. A backslash at the
        // very end puts i_ past the text, which stops the loop and gives false.
        i_ += 2;
      } else if (c == '"') {
        ++i_;
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  bool skip_value() {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      // Both kinds of bracket share one count: [{"a":1}] goes 1, 2, 1, 0 and ends at the last
      // bracket. Strings are skipped whole, so a bracket inside one does not count.
      std::size_t depth = 0;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) {
            ++i_;
            return true;
          }
        }
        ++i_;
      }
      return false;
    }
    // A number, true, false or null runs up to the next delimiter. An empty run, as in {"a":}, is
    // no value.
    const std::size_t start = i_;
    while (i_ < s_.size() && std::strchr(",}] \t\r\n", s_[i_]) == nullptr) ++i_;
    return i_ > start;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<std::string> key_text(std::string_view token) {
  // token includes its quotes
  const auto inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto v = json::parse(token);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// The views point into `text`, which must outlive the map. Only white space may follow the object.
std::optional<std::map<std::string, std::string_view, std::less<>>> split_object(std::string_view text) {
  std::map<std::string, std::string_view, std::less<>> out;
  Scanner sc(text);
  sc.ws();
  if (!sc.eat('{')) return std::nullopt;
  sc.ws();
  if (sc.eat('}')) {
    sc.ws();
    if (!sc.done()) return std::nullopt;
    return out;
  }
  for (;;) {
    sc.ws();
    if (!sc.at('"')) return std::nullopt;
    const std::size_t key_start = sc.pos();
    if (!sc.skip_string()) return std::nullopt;
    auto key = key_text(text.substr(key_start, sc.pos() - key_start));
    if (!key) return std::nullopt;
    sc.ws();
    if (!sc.eat(':')) return std::nullopt;
    sc.ws();
    const std::size_t value_start = sc.pos();
    if (!sc.skip_value()) return std::nullopt;
    // With a repeated key the last value wins: {"a":1,"a":2} gives 2.
    out.insert_or_assign(std::move(*key), text.substr(value_start, sc.pos() - value_start));
    sc.ws();
    // The next round demands a quote, so a trailing comma as in {"a":1,} is rejected.
    if (sc.eat(',')) continue;
    if (!sc.eat('}')) return std::nullopt;
    sc.ws();
    if (!sc.done()) return std::nullopt;
    return out;
  }
}

ArgMap ArgMap::parse(std::string text) {
  ArgMap map;
  // The text must reach its final place before it is split: a short string may keep its characters
  // inside the string object, so moving it later could leave the views dangling.
  map.text_ = std::make_shared<std::string>(std::move(text));
  // Text that is not an object leaves the map empty, and a required argument is then reported as
  // missing.
  if (auto members = split_object(*map.text_)) map.values_ = std::move(*members);
  return map;
}

std::optional<std::string_view> ArgMap::raw(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// `raw` must be a view into text_. With a capacity of 100 and a value ending at offset 40 the
// result is 60, which includes any text after the value.
std::size_t ArgMap::room_after(std::string_view raw) const {
  if (!text_) return 0;
  const char* end = text_->data() + text_->capacity();  // a string's capacity is its own memory
  return static_cast<std::size_t>(end - (raw.data() + raw.size()));
}

void ArgMap::release() {
  values_.clear();
  text_.reset();
}

// Gives the string out only when no other owner shares it. The views in values_ still point into
// it, so they must not be used once the caller changes it.
std::string* ArgMap::reusable_text() { return text_ && text_.use_count() == 1 ? text_.get() : nullptr; }

bool holds_nul(const json::Value& v) {
  const auto has = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (v.is_string()) return has(v.get_ref<const std::string&>());
  if (v.is_array()) return std::ranges::any_of(v, [](const json::Value& item) { return holds_nul(item); });
  if (v.is_object()) {
    for (const auto& [name, item] : v.items()) {
      if (has(name) || holds_nul(item)) return true;
    }
  }
  return false;
}

Answer ArgReader::rejection() const { return Answer::reject(error_.value_or(std::string())); }

ArgReader& ArgReader::fail(std::string_view key, std::string reason) {
  // Keeps the first error; later ones are dropped.
  if (!error_) error_ = invalid_argument_text(key, command_, reason);
  return *this;
}

// An empty outer optional means an error, now or earlier; an empty inner one means that an
// optional key is absent. An explicit null fails when required and is otherwise returned as a null
// value.
std::optional<std::optional<json::Value>> ArgReader::value(std::string_view key, bool required) {
  if (error_) return std::nullopt;
  const auto raw = args_.raw(key);
  if (!raw) {
    if (required) {
      fail(key, json::missing_field(key));
      return std::nullopt;
    }
    return std::optional<json::Value>{};
  }
  auto v = json::parse(*raw);
  if (!v) {
    fail(key, v.error());
    return std::nullopt;
  }
  if (required && v->is_null()) {
    fail(key, json::invalid_type(*v, "a value"));
    return std::nullopt;
  }
  return std::optional<json::Value>(std::move(*v));
}

ArgReader& ArgReader::str(std::string_view key, std::string& out) {
  auto v = value(key, true);
  if (!v) return *this;
  if (!(*v)->is_string()) return fail(key, json::invalid_type(**v, "a string"));
  out = (*v)->get<std::string>();
  return *this;
}

ArgReader& ArgReader::boolean(std::string_view key, bool& out) {
  auto v = value(key, true);
  if (!v) return *this;
  if (!(*v)->is_boolean()) return fail(key, json::invalid_type(**v, "a boolean"));
  out = (*v)->get<bool>();
  return *this;
}

ArgReader& ArgReader::opt_str(std::string_view key, std::optional<std::string>& out) {
  // Cleared before anything can fail, so no old value survives an error, a missing key or a null.
  out.reset();
  auto v = value(key, false);
  if (!v || !*v || (*v)->is_null()) return *this;
  if (!(*v)->is_string()) return fail(key, json::invalid_type(**v, "a string or null"));
  out = (*v)->get<std::string>();
  return *this;
}

ArgReader& ArgReader::opt_bool(std::string_view key, std::optional<bool>& out) {
  out.reset();
  auto v = value(key, false);
  if (!v || !*v || (*v)->is_null()) return *this;
  if (!(*v)->is_boolean()) return fail(key, json::invalid_type(**v, "a boolean or null"));
  out = (*v)->get<bool>();
  return *this;
}

ArgReader& ArgReader::opt_bytes(std::string_view key, std::optional<std::string>& out) {
  out.reset();
  auto v = value(key, false);
  if (!v || !*v || (*v)->is_null()) return *this;
  if (!(*v)->is_array()) return fail(key, json::invalid_type(**v, "a sequence of bytes or null"));
  std::string bytes;
  bytes.reserve((*v)->size());
  for (const auto& item : **v) {
    // A negative number or a fraction fails here as a wrong type, while 256 fails below as a wrong
    // value. `out` is set only after the last item has passed.
    if (!item.is_number_unsigned()) return fail(key, json::invalid_type(item, "u8"));
    const auto n = item.get<std::uint64_t>();
    if (n > 255) return fail(key, json::invalid_value(item, "u8"));
    bytes.push_back(static_cast<char>(n));
  }
  out = std::move(bytes);
  return *this;
}

ArgReader& ArgReader::string_map(std::string_view key, std::map<std::string, std::string>& out) {
  auto v = value(key, true);
  if (!v) return *this;
  if (auto e = json::read(**v, out)) return fail(key, std::move(*e));
  return *this;
}

ArgReader& ArgReader::channel(std::string_view key, ShellContext& shell, std::shared_ptr<Channel>& out) {
  auto v = value(key, true);
  if (!v) return *this;
  const json::Value& c = **v;
  // Accepts exactly one member, as in {"channel":7}; an extra key is refused.
  if (!c.is_object() || c.size() != 1 || !c.contains("channel") || !c["channel"].is_number_unsigned()) {
    return fail(key, json::invalid_type(c, "a channel"));
  }
  out = shell.channel(c["channel"].get<std::uint64_t>());
  if (!out) return fail(key, "unknown channel");
  return *this;
}

ArgReader& ArgReader::raw(std::string_view key, std::string_view& out) {
  if (error_) return *this;
  const auto raw = args_.raw(key);
  if (!raw) return fail(key, json::missing_field(key));
  // An exact comparison is enough, since split_object leaves no white space around a value. Other
  // text is handed on unparsed, so its reader must check it.
  if (*raw == "null") return fail(key, "invalid type: null, expected a value");
  out = *raw;
  return *this;
}

}  // namespace tessary::desktop
