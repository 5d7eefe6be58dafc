#pragma once
// JSON reading and writing for the client's records.
//
// Reading goes through a generic value first (a key given twice keeps its later value), then
// into a record with the reader messages callers and users see:
//   "missing field `host`", "invalid type: string \"x\", expected u32",
//   "invalid value: integer `-1`, expected u32", "invalid length 2, expected struct X with 4 elements".
// Writing: records build an ordered value (declared key order); `pretty` indents two spaces and
// ends without a line break, `compact` has no whitespace. Generic objects (json::Value) keep their
// keys in byte order.
//
//   json::Fields f(value, "SessionCache", 4);
//   f.req("formatVersion", s.format_version);
//   f.req("host", s.host);
//   if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/content_hash.hpp"

namespace tessary::json {

using Value = nlohmann::json;            // objects keyed in byte order
using Ordered = nlohmann::ordered_json;  // objects in insertion order (records)

// The deepest nesting of arrays and objects `parse` accepts: no real record or reply comes near
// it, and every later copy of a value recurses once a level.
inline constexpr std::size_t kMaxNesting = 512;

// Bytes a forward reader may read past the end of its text (the parser's padding): a text that
// has them behind it, in its own buffer, is read in place instead of copied.
inline constexpr std::size_t kReadAhead = 64;

// Parses text into a generic value. Errors read like "EOF while parsing a value at line 1 column 0";
// nesting deeper than kMaxNesting gives "recursion limit exceeded at line 1 column 513".
std::expected<Value, std::string> parse(std::string_view text);

// The found value as reader messages show it: "integer `5`", "string \"a\"", "map", "null", ...
std::string describe(const Value& v);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view key);

// Pretty form: two spaces a level, no line break after the final brace.
std::string pretty(const Ordered& v);
std::string pretty(const Value& v);
// Compact form: no whitespace.
std::string compact(const Ordered& v);
std::string compact(const Value& v);

// Appends `text` as a JSON string, byte for byte as compact() writes it (invalid UTF-8 replaced),
// for writers that put large documents together themselves.
void append_string(std::string& out, std::string_view text);

// ---- typed reading ----------------------------------------------------------------------

// A record type readable from a value: `static std::expected<T, std::string> from_json(const Value&)`.
template <class T>
concept Record = requires(const Value& v) {
  { T::from_json(v) } -> std::same_as<std::expected<T, std::string>>;
};

// Each returns the reader's error text, or nothing when `out` was filled.
std::optional<std::string> read(const Value& v, std::uint32_t& out);
std::optional<std::string> read(const Value& v, std::uint64_t& out);
std::optional<std::string> read(const Value& v, std::int64_t& out);
std::optional<std::string> read(const Value& v, bool& out);
std::optional<std::string> read(const Value& v, std::string& out);
std::optional<std::string> read(const Value& v, ContentHash& out);  // a string
std::optional<std::string> read(const Value& v, Value& out);

template <Record T>
std::optional<std::string> read(const Value& v, T& out) {
  auto r = T::from_json(v);
  if (!r) return std::move(r.error());
  out = std::move(*r);
  return std::nullopt;
}

template <class T>
std::optional<std::string> read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto e = read(v, inner)) return e;
  out = std::move(inner);
  return std::nullopt;
}

template <class T>
std::optional<std::string> read(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T x{};
    if (auto e = read(item, x)) return e;
    out.push_back(std::move(x));
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> read(const Value& v, std::set<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& item : v) {
    T x{};
    if (auto e = read(item, x)) return e;
    out.insert(std::move(x));
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> read(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  for (const auto& [k, item] : v.items()) {
    T x{};
    if (auto e = read(item, x)) return e;
    out.emplace(k, std::move(x));
  }
  return std::nullopt;
}

// Reads one record from an object (members by exact name, others ignored) or, when allowed, from
// an array of its fields in declared order. The first type error wins; a missing required key is
// reported only when no type error occurred, naming the first one in declared order.
class Fields {
 public:
  Fields(const Value& v, std::string_view record, std::size_t field_count, bool allow_array = true);

  template <class T>
  Fields& req(std::string_view key, T& out) {
    if (const Value* v = next(key, true)) store(read(*v, out));
    return *this;
  }

  // A key with a default: `out` keeps its value when the key is absent (or, in the array form,
  // when the array ends early).
  template <class T>
  Fields& opt(std::string_view key, T& out) {
    if (const Value* v = next(key, false)) store(read(*v, out));
    return *this;
  }

  std::expected<void, std::string> done();

 private:
  const Value* next(std::string_view key, bool required);
  void store(std::optional<std::string> error) {
    if (error && !error_) error_ = std::move(error);
  }

  const Value& v_;
  std::string record_;
  std::size_t field_count_;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
  std::optional<std::string> missing_;
};

// Convenience: parse then read a record.
template <Record T>
std::expected<T, std::string> parse_record(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return T::from_json(*v);
}

}  // namespace tessary::json
