/*
 * Finds file names that Windows would refuse and names that differ only in letter case or Unicode
 * composition. unsafe_reason tests a path by itself; collision_in_index tests it against an index
 * that FoldedIndexBuilder fills with the folded form of every wanted path prefix and the spellings
 * seen for it. Builder and lookup must form their keys in the same way, by folding each segment
 * and joining with a slash, or clashes would go unnoticed.
 */
#include "status/safenames.hpp"

#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tessary::safenames {

namespace {

// The two limits use different units: the path is counted in UTF-16 units, a segment in UTF-8
// bytes. A name of 100 three-byte characters is 100 units but 300 bytes, so it passes the first
// and fails the second.
constexpr std::size_t kMaxPathUnits = 200;
constexpr std::size_t kMaxSegmentBytes = 255;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps the letters `from`..`from + 25` to `to`..`to + 25`; the case mapping of an ASCII text.
std::string ascii_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  }
  return out;
}

// ICU turns malformed UTF-8 into U+FFFD, so names that differ only in malformed bytes can end up
// with the same key.
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// UTF-16 code units of a UTF-8 text: one per character, two for characters beyond the BMP.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

constexpr std::string_view kWindowsForbidden = "\"*:<>?\\|";

// Only the part before the first dot counts: "con.tar.gz" is reserved through "con", and
// "com1.txt" through "com1", but "com0" and "console" are not.
bool is_reserved_device(std::string_view segment) {
  const std::string_view stem = segment.substr(0, segment.find('.'));
  // Upper-casing never maps a character to nothing, so a stem of more than four characters cannot
  // become a three- or four-letter device name.
  if (code_points(stem) > 4) return false;
  const std::string upper = unicode_upper(stem);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// The first failing test gives the reason. The test for an empty name must stay ahead of back()
// and front(), which need at least one character.
std::optional<std::string> segment_reason(std::string_view seg) {
  if (seg == "." || seg == "..") return fmt::format("contains a \"{}\" path segment", seg);
  if (seg.empty()) return "has an empty folder or file name";
  // Without the cast, a signed char would make every non-ASCII byte negative and so a control
  // character.
  if (std::any_of(seg.begin(), seg.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return fmt::format("“{}” contains a control character", seg);
  }
  std::string listed;
  for (const char c : seg) {
    if (kWindowsForbidden.find(c) == std::string_view::npos) continue;
    if (!listed.empty()) listed += ' ';
    listed += c;
  }
  if (!listed.empty()) return fmt::format("“{}” uses {} — not allowed on Windows", seg, listed);
  if (seg.back() == '.' || seg.back() == ' ') return fmt::format("“{}” ends with a dot or space", seg);
  if (seg.front() == ' ') return fmt::format("“{}” starts with a space", seg);
  if (is_reserved_device(seg)) return fmt::format("“{}” is a reserved device name on Windows", seg);
  if (seg.size() > kMaxSegmentBytes) return "a folder or file name is too long";
  return std::nullopt;
}

// Calls f(segment, end) for each segment, `end` being where it ends in the path.
template <class F>
void for_each_segment(std::string_view path, std::size_t from, F&& f) {
  // Empty segments are passed on too: "a//b" gives "a", "" and "b", and "a/" ends with "". This is
  // how unsafe_reason gets to see empty names. The start offset must not exceed the path's length,
  // or substr throws.
  std::size_t start = from;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (!f(path.substr(start, end - start), end)) return;
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

// Calls f(spelling, key) for each prefix of the path, shortest first, while f returns true.
template <class F>
void for_each_folded_prefix(std::string_view path, F&& f) {
  // For "Docs/Read.TXT" the calls are ("Docs", "docs") and ("Docs/Read.TXT", "docs/read.txt"). The
  // key view is valid only during the call, as the buffer grows afterwards.
  std::string key;
  bool first = true;
  for_each_segment(path, 0, [&](std::string_view seg, std::size_t end) {
    if (!first) key += '/';
    first = false;
    key += fold(seg);
    return f(path.substr(0, end), std::string_view(key));
  });
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_case(text, 'A', 'a');
  return from_icu(to_icu(text).toLower(icu::Locale::getRoot()));
}

std::string unicode_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_case(text, 'a', 'A');
  return from_icu(to_icu(text).toUpper(icu::Locale::getRoot()));
}

// Composing first gives "e" plus a combining accent the same key as the single accented letter. If
// ICU cannot normalize, the text is only lower-cased.
std::string fold(std::string_view name) {
  // An ASCII text is already in Normalization Form C.
  if (is_ascii(name)) return unicode_lower(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = to_icu(name);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  return from_icu(text.toLower(icu::Locale::getRoot()));
}

std::optional<std::string> unsafe_reason(std::string_view path) {
  if (utf16_units(path) > kMaxPathUnits) {
    return fmt::format("the whole path is longer than {} characters (Windows path-length budget)", kMaxPathUnits);
  }
  std::optional<std::string> reason;
  for_each_segment(path, 0, [&](std::string_view seg, std::size_t) {
    reason = segment_reason(seg);
    return !reason;
  });
  return reason;
}

// Must run before the first add, because the filter applies only when a prefix is stored. An empty
// list filters out everything, unlike not calling this at all.
void FoldedIndexBuilder::restrict_to_prefixes_of(const std::vector<std::string_view>& paths) {
  wanted_.emplace();
  for (const auto path : paths) {
    for_each_folded_prefix(path, [&](std::string_view, std::string_view key) {
      wanted_->emplace(key);
      return true;
    });
  }
}

// Reuses the folded key of the segments shared with the previous path. After "src/a/x.c", adding
// "src/a/y.c" keeps two segments and folds only "y.c". Any order of paths works, but sorted input
// shares the most.
void FoldedIndexBuilder::add(std::string_view path) {
  // Segments shared with the previous path, byte for byte.
  std::size_t shared = 0;
  std::size_t start = 0;
  while (shared < last_segment_ends_.size()) {
    const std::size_t end = last_segment_ends_[shared];
    // A shared segment must end at a slash or at the end of the path, so "src/ab" does not share
    // the "a" of "src/a".
    if (end > path.size() || (end < path.size() && path[end] != '/')) break;
    if (path.substr(start, end - start) != std::string_view(last_path_).substr(start, end - start)) break;
    ++shared;
    start = end + 1;
  }
  last_segment_ends_.resize(shared);
  last_key_ends_.resize(shared);
  // Key ends are kept apart from path ends because folding can change the byte length of a
  // segment.
  last_key_.resize(shared == 0 ? 0 : last_key_ends_.back());
  last_path_.assign(path);
  if (shared > 0 && start > path.size()) return;  // the whole path was shared

  for_each_segment(path, shared == 0 ? 0 : start, [&](std::string_view seg, std::size_t end) {
    if (!last_segment_ends_.empty()) last_key_ += '/';
    last_key_ += fold(seg);
    last_segment_ends_.push_back(end);
    last_key_ends_.push_back(last_key_.size());
    // Goes on to the next segment instead of stopping, so the stored ends stay complete for the
    // next call.
    if (wanted_ && !wanted_->contains(std::string_view(last_key_))) return true;
    const std::string_view spelling = path.substr(0, end);
    auto it = index_.find(std::string_view(last_key_));
    if (it == index_.end()) {
      index_.emplace(last_key_, std::vector<std::string>{std::string(spelling)});
    } else if (std::find(it->second.begin(), it->second.end(), spelling) == it->second.end()) {
      it->second.emplace_back(spelling);
    }
    return true;
  });
}

// Prefixes run from the shortest, so a clash is reported at the topmost folder: with "Docs/a.txt"
// indexed, "docs/b.txt" clashes with "Docs".
std::optional<std::string> collision_in_index(std::string_view path, const FoldedIndex& index) {
  if (index.empty()) return std::nullopt;
  std::optional<std::string> clash;
  for_each_folded_prefix(path, [&](std::string_view own, std::string_view key) {
    const auto it = index.find(key);
    if (it == index.end()) return true;
    for (const auto& spelling : it->second) {
      if (spelling != own) {
        clash = fmt::format("clashes with “{}” when case or accents are ignored", spelling);
        return false;
      }
    }
    return true;
  });
  return clash;
}

}  // namespace tessary::safenames
