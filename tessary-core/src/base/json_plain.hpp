#pragma once
// The large files this program writes itself (hash cache, synced manifest) are one compact JSON
// object of texts. Read as written, a block at a time and without a parser: a parser holds the
// whole text and an index of four bytes for each of its bytes, more than the records themselves
// for 100,000 files. Anything else (white space inside, an escape, a control character, text that
// is not UTF-8, another kind of value) is left to the parser, which judges and words it.
//
//   bool plain = json::read_plain_object(file, false, [&](std::string_view key, auto value) {
//     entries.insert_or_assign(std::string(key), ContentHash(*value));
//     return true;
//   });
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tessary::json {

// Calls `member` with each member in order (`value` none for null, taken only when `nulls`); the
// texts are valid during the call. False when the file is missing, unreadable or not in the plain
// form, or `member` answered false; members may have been taken by then.
bool read_plain_object(const std::filesystem::path& file, bool nulls,
                       const std::function<bool(std::string_view key, std::optional<std::string_view> value)>& member);

}  // namespace tessary::json
