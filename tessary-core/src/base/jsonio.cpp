#include "base/jsonio.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tessary::json {
namespace {

// Line and column of a byte offset as a reader counts them: lines from 1, columns from 1 at the
// offending character, 0 when the text ends at the start of a line.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::string format_float(double d) {
  if (std::isnan(d) || std::isinf(d)) return fmt::format("{}", d);
  // Shortest round-trip digits; scientific (as "1.5e19") outside the range readers show plainly.
  char buf[64];
  const double a = std::fabs(d);
  const bool scientific = a >= 1e16 || (a != 0 && a < 1e-5);
  auto [end, ec] = scientific ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                              : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, end);
  if (scientific) {
    const auto e = s.find('e');
    std::string exponent = s.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, exponent.find_first_not_of("+-0"));
    s = s.substr(0, e) + "e" + (negative ? "-" : "") + (exponent.empty() ? "0" : exponent);
  } else if (s.find('.') == std::string::npos) {
    s += ".0";
  }
  return s;
}

std::string dump(const auto& v, int indent) {
  // Invalid UTF-8 in a string is replaced rather than thrown on: records hold text.
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The tree builder of nlohmann's own parse, keeping the first failure and where it happened
// instead of throwing it: a number out of range comes as an exception of another family than a
// syntax error, and a parse that merely switches exceptions off forgets the position. It also
// stops at the nesting limit: copying, comparing or writing a value recurses once a level.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<Value> {
 public:
  explicit TreeBuilder(Value& root) : json_sax_dom_parser(root, false) {}

  bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
  bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
  bool end_object() {
    --depth;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth;
    return json_sax_dom_parser::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    if (!failure) failure = Failure{position, ex.id, ex.what()};
    return json_sax_dom_parser::parse_error(position, token, ex);
  }

  struct Failure {
    std::size_t position;  // 1-based position of the character the parser stopped at
    int id;                // nlohmann's error id: 1xx syntax, 406 number out of range
    std::string message;
  };
  std::optional<Failure> failure;
  bool too_deep = false;

 private:
  bool enter() {
    if (++depth <= kMaxNesting) return true;
    too_deep = true;
    return false;
  }
  std::size_t depth = 0;
};

// 1-based offset of the bracket that opens nesting level kMaxNesting + 1 (strings skipped).
std::size_t too_deep_position(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

std::string failure_text(std::string_view text, const TreeBuilder::Failure& f) {
  const std::size_t at = f.position;
  std::string_view what;
  if (f.id == 406) {
    what = "number out of range";
  } else if (at > text.size() || text.empty()) {
    what = "EOF while parsing a value";
  } else if (f.message.find("unexpected end of input") != std::string::npos) {
    what = "EOF while parsing a value";
  } else if (f.message.find("expected end of input") != std::string::npos) {
    what = "trailing characters";
  } else if (f.message.find("invalid string") != std::string::npos) {
    what = "invalid string";
  } else if (f.message.find("number") != std::string::npos) {
    what = "invalid number";
  } else {
    what = "expected value";
  }
  const auto [line, column] = line_column(text, at);
  return fmt::format("{} at line {} column {}", what, line, column);
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input (it also reads C strings), which
  // would accept anything after it. A raw NUL is never valid JSON: it is read as another control
  // character, refused wherever it stands, so the error points at it.
  std::string without_nul;
  if (text.find('\0') != std::string_view::npos) {
    without_nul.assign(text);
    std::ranges::replace(without_nul, '\0', '\x01');
    text = without_nul;
  }
  Value root;
  TreeBuilder builder(root);
  try {
    if (Value::sax_parse(text.begin(), text.end(), &builder) && !builder.failure) return root;
  } catch (const nlohmann::json::exception&) {
    // The builder reports every parse failure; this only guards the module's boundary.
    return std::unexpected(std::string("expected value at line 1 column 0"));
  }
  if (builder.too_deep) {
    const auto [line, column] = line_column(text, too_deep_position(text));
    return std::unexpected(fmt::format("recursion limit exceeded at line {} column {}", line, column));
  }
  if (!builder.failure) return std::unexpected(std::string("EOF while parsing a value at line 1 column 0"));
  return std::unexpected(failure_text(text, *builder.failure));
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Value::value_t::string: return fmt::format("string {}", dump(v, -1));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string pretty(const Ordered& v) { return dump(v, 2); }
std::string pretty(const Value& v) { return dump(v, 2); }
std::string compact(const Ordered& v) { return dump(v, -1); }
std::string compact(const Value& v) { return dump(v, -1); }

void append_string(std::string& out, std::string_view text) {
  const bool plain =
      std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }) &&
      encoding::is_utf8(text);
  if (!plain) {
    out += compact(Value(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

namespace {

template <class U>
std::optional<std::string> read_unsigned(const Value& v, U& out, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return invalid_value(v, name);
    out = static_cast<U>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return invalid_value(v, name);  // negative
  return invalid_type(v, name);
}

}  // namespace

std::optional<std::string> read(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
std::optional<std::string> read(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

std::optional<std::string> read(const Value& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    out = static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

std::optional<std::string> read(const Value& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read(const Value& v, ContentHash& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = ContentHash(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> read(const Value& v, Value& out) {
  out = v;
  return std::nullopt;
}

Fields::Fields(const Value& v, std::string_view record, std::size_t field_count, bool allow_array)
    : v_(v), record_(record), field_count_(field_count) {
  if (!v.is_object() && !(allow_array && v.is_array())) {
    error_ = invalid_type(v, fmt::format("struct {}", record_));
  }
}

const Value* Fields::next(std::string_view key, bool required) {
  if (error_) return nullptr;
  if (v_.is_array()) {
    const std::size_t i = index_++;
    if (i < v_.size()) return &v_[i];
    if (required) error_ = invalid_length(v_.size(), fmt::format("struct {} with {} element{}", record_, field_count_,
                                                      field_count_ == 1 ? "" : "s"));
    return nullptr;
  }
  const auto it = v_.find(key);
  if (it != v_.end()) return &*it;
  if (required && !missing_) missing_ = missing_field(key);
  return nullptr;
}

std::expected<void, std::string> Fields::done() {
  if (error_) return std::unexpected(*error_);
  if (missing_) return std::unexpected(*missing_);
  if (v_.is_array() && v_.size() > field_count_) {
    return std::unexpected(invalid_length(v_.size(), "fewer elements in array"));
  }
  return {};
}

}  // namespace tessary::json
