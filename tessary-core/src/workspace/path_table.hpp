#pragma once
// Records keyed by workspace-relative path, ascending in byte order, each path once: the form in
// which a snapshot holds the server's files and the workspace's files. One sorted vector, so a
// table of 100,000 files is one allocation of records (plus their paths), walked in order by a
// merge and searched by bisection.
//
//   PathTable<ServerFile> files;
//   files.insert_or_assign("a/b.txt", f);            // appending in order is the fast road
//   auto t = PathTable<ServerFile>::from_unsorted(std::move(items));  // any order, later wins
//   if (auto it = files.find("a/b.txt"); it != files.end()) ...
//
// Inserting before the last path moves the records after it: build out of order through
// from_unsorted (or merge_missing), never one insert at a time.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary {

template <class T>
class PathTable {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  PathTable() = default;
  PathTable(std::initializer_list<value_type> items) : PathTable(from_unsorted(std::vector<value_type>(items))) {}

  // The records in any order; of two with one path the later wins.
  static PathTable from_unsorted(std::vector<value_type> items) {
    PathTable t;
    const auto by_path = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (std::ranges::adjacent_find(items, [](const value_type& a, const value_type& b) { return !(a.first < b.first); }) ==
        items.end()) {
      t.items_ = std::move(items);
      return t;
    }
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return by_path(items[a], items[b]); });
    t.items_.reserve(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const bool superseded = i + 1 < order.size() && items[order[i + 1]].first == items[order[i]].first;
      if (!superseded) t.items_.push_back(std::move(items[order[i]]));
    }
    return t;
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(std::size_t n) { items_.reserve(n); }

  const_iterator find(std::string_view path) const {
    const auto it = lower_bound(path);
    return it != items_.end() && it->first == path ? it : items_.end();
  }
  iterator find(std::string_view path) {
    const auto it = lower_bound(path);
    return it != items_.end() && it->first == path ? items_.begin() + (it - items_.cbegin()) : items_.end();
  }
  bool contains(std::string_view path) const { return find(path) != items_.end(); }
  const T& at(std::string_view path) const {
    const auto it = find(path);
    if (it == items_.end()) throw std::out_of_range("PathTable::at");
    return it->second;
  }

  // The first record at or after `path` in byte order.
  const_iterator lower_bound(std::string_view path) const {
    return std::ranges::lower_bound(items_, path, {}, [](const value_type& v) { return std::string_view(v.first); });
  }

  std::pair<iterator, bool> insert_or_assign(std::string path, T value) {
    auto [it, fresh] = place(std::move(path), std::move(value));
    if (fresh.second) it->second = std::move(*fresh.second);
    return {it, fresh.first};
  }

  std::pair<iterator, bool> try_emplace(std::string path, T value) {
    auto [it, fresh] = place(std::move(path), std::move(value));
    return {it, fresh.first};
  }

  // Adds every record of `more` (ascending, each path once) whose path is not here yet, in one merge.
  void merge_missing(std::vector<value_type> more) {
    if (more.empty()) return;
    std::vector<value_type> merged;
    merged.reserve(items_.size() + more.size());
    auto mine = items_.begin();
    for (auto& m : more) {
      while (mine != items_.end() && mine->first < m.first) merged.push_back(std::move(*mine++));
      if (mine != items_.end() && mine->first == m.first) continue;
      merged.push_back(std::move(m));
    }
    std::move(mine, items_.end(), std::back_inserter(merged));
    items_ = std::move(merged);
  }

  template <class Pred>
  std::size_t erase_if(Pred pred) {
    return std::erase_if(items_, pred);
  }

  bool operator==(const PathTable&) const = default;

 private:
  // Where `path` goes: the record there and whether it was new; when it was not, the value that
  // was offered comes back.
  std::pair<iterator, std::pair<bool, std::optional<T>>> place(std::string path, T value) {
    if (items_.empty() || items_.back().first < path) {
      items_.emplace_back(std::move(path), std::move(value));
      return {items_.end() - 1, {true, std::nullopt}};
    }
    const auto at = items_.begin() + (lower_bound(path) - items_.cbegin());
    if (at != items_.end() && at->first == path) return {at, {false, std::move(value)}};
    return {items_.emplace(at, std::move(path), std::move(value)), {true, std::nullopt}};
  }

  std::vector<value_type> items_;
};

// One step of a walk of ascending paths beside a range in the same order (a table, a manifest, a
// sorted list): moves `cursor` over the entries before `path` and says whether it then stands on
// `path`. Walking side by side reads each entry once, where a search per path reaches across the
// whole range. `key` gives an entry's path: its `.first` unless told otherwise.
struct EntryPath {
  template <class Entry>
  std::string_view operator()(const Entry& entry) const {
    return entry.first;
  }
};

template <class It, class Key = EntryPath>
bool walk_to(It& cursor, It end, std::string_view path, Key key = {}) {
  while (cursor != end && std::string_view(key(*cursor)) < path) ++cursor;
  return cursor != end && std::string_view(key(*cursor)) == path;
}

}  // namespace tessary
