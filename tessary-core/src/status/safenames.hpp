#pragma once
// Portable names: which paths cannot be created on every system the team uses, and which paths
// clash with another spelling of the same name once case and accent composition are ignored.
//
// Callers ask `unsafe_reason` first and, only when it finds nothing, `collision_in_index`; the text
// that comes back is the path's naming issue and reaches the user unchanged.
//
//   auto index = safenames::build_folded_index(paths);
//   auto issue = safenames::unsafe_reason(p);
//   if (!issue) issue = safenames::collision_in_index(p, index);
//
// Paths are workspace-relative with `/` between segments; whatever lies between slashes is a
// segment, empty ones included. Every function is pure.
#include <cstddef>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessary::safenames {

// The first rule the path breaks, as the message the user sees, or nothing when it is portable.
std::optional<std::string> unsafe_reason(std::string_view path);

// The comparison form of a name: Normalization Form C, then the full Unicode lower-case mapping.
std::string fold(std::string_view name);

// Full Unicode case mappings of a whole text (root locale; lower-casing applies the final-sigma
// rule). ASCII texts take a byte-wise path with the same result.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Folded prefix -> the distinct spellings of that prefix, in the order first met.
using FoldedIndex = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

// Builds an index path by path. Prefixes shared with the previous path are already in the index
// with the same spelling, so only the rest is folded again (sorted input makes this cheap).
class FoldedIndexBuilder {
 public:
  // Keeps only the prefixes of these paths: enough to answer `collision_in_index` for them, and
  // far smaller when few paths are asked about.
  void restrict_to_prefixes_of(const std::vector<std::string_view>& paths);
  void add(std::string_view path);
  FoldedIndex take() && { return std::move(index_); }

 private:
  FoldedIndex index_;
  std::optional<std::unordered_set<std::string, TextHash, std::equal_to<>>> wanted_;
  std::string last_path_;
  std::string last_key_;
  std::vector<std::size_t> last_segment_ends_;  // where each segment of last_path_ ends
  std::vector<std::size_t> last_key_ends_;      // where its folded form ends in last_key_
};

// The index of every prefix of every path, taken in the order given.
template <std::ranges::input_range R>
FoldedIndex build_folded_index(const R& paths) {
  FoldedIndexBuilder builder;
  for (const auto& p : paths) builder.add(std::string_view(p));
  return std::move(builder).take();
}

// The clash message of the path's shortest prefix that has another spelling in the index.
std::optional<std::string> collision_in_index(std::string_view path, const FoldedIndex& index);

}  // namespace tessary::safenames
