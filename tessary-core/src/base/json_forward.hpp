#pragma once
// Helpers of the forward readers: large documents (depot trees, hash caches, manifests) read in
// one pass with simdjson's on-demand parser, without building a generic value. Each reader falls
// back on the generic one (jsonio.hpp) for anything it does not take as plainly valid, so the
// reader's messages stay the generic ones.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/jsonio.hpp"

namespace tessary::json {

namespace od = simdjson::ondemand;

static_assert(kReadAhead == simdjson::SIMDJSON_PADDING);

// Makes room for the parser's padding after the text (the text itself is unchanged).
inline simdjson::padded_string_view padded(std::string& text) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(text);
}

// The text read in place when `room_after` readable bytes (kReadAhead or more) follow it, else
// from a padded copy kept in `copy`.
inline simdjson::padded_string_view padded(std::string_view text, std::size_t room_after,
                                           std::optional<simdjson::padded_string>& copy) {
  if (room_after >= kReadAhead) return simdjson::padded_string_view(text.data(), text.size(), text.size() + room_after);
  return simdjson::padded_string_view(copy.emplace(text));
}

// The text of a string that starts at `start` (after its opening quote) as it stands in the
// document, when it holds no escape: the common case, read without a copy. None when it must be
// unescaped. The document is validated, so the first quote without a backslash before it ends it.
inline std::optional<std::string_view> plain_text(const char* start, std::size_t limit) {
  const auto* end = static_cast<const char*>(std::memchr(start, '"', limit));
  if (end == nullptr || std::memchr(start, '\\', static_cast<std::size_t>(end - start)) != nullptr) return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

// A string value's text, unescaped only when it must be; false when the value is no string.
inline bool string_text(od::value value, std::string_view& out) {
  const std::string_view token = value.raw_json_token();  // looks, does not consume
  if (token.empty() || token.front() != '"') return false;
  if (auto plain = plain_text(token.data() + 1, token.size() - 1)) {
    out = *plain;
    return true;
  }
  return !value.get_string().get(out);
}

// A member's key, unescaped only when it must be.
inline bool key_text(od::field& field, std::string_view& out) {
  const char* start = field.key().raw();
  const char* quote = std::strchr(start, '"');  // the text ends in a NUL after its padding
  if (auto plain = quote ? plain_text(start, static_cast<std::size_t>(quote - start) + 1) : std::nullopt) {
    out = *plain;
    return true;
  }
  return !field.unescaped_key().get(out);
}

// True when the document holds nothing after the value just read.
inline bool at_end(od::document& doc) {
  const char* rest = nullptr;
  return doc.current_location().get(rest) != simdjson::SUCCESS;
}

// Walks a document that is one object, handing each member's key, value and kind to `take`, which
// returns false to stop. False when the text is not plainly such an object, `take` stopped, or
// anything follows the object.
template <typename Take>
bool for_each_member(std::string& text, Take&& take) {
  od::parser parser;
  od::document doc;
  od::object members;
  if (parser.iterate(padded(text)).get(doc) || doc.get_object().get(members)) return false;
  for (auto item : members) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) || !key_text(field, key)) return false;
    od::value value = field.value();
    od::json_type kind;
    if (value.type().get(kind) || !take(key, value, kind)) return false;
  }
  return at_end(doc);
}

}  // namespace tessary::json
