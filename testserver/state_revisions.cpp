// The project's revision log: one record per submit, rollback, generation from a backup and
// committed file change, searched and paged newest first for the history view.
#include <algorithm>

#include "state.hpp"

namespace tessary::testserver {
namespace {

// Folds only ASCII letters, independent of locale; other bytes, such as those of UTF-8 sequences,
// pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

// Only the haystack is folded here, so the needle must already be in lower case. revisions() folds
// the query once before its loop.
bool contains_folded(std::string_view haystack, std::string_view needle_lower) {
  return lower(haystack).find(needle_lower) != std::string::npos;
}

// `path` is `filter` or lies beneath it.
bool at_or_under(std::string_view path, std::string_view filter) {
  while (filter.size() > 1 && filter.back() == '/') filter.remove_suffix(1);
  // An empty filter accepts every path. Otherwise the character after the prefix must be a slash:
  // "src" accepts "src/a.c" but not "src2/a.c".
  if (filter.empty()) return true;
  return path == filter || (path.size() > filter.size() && path.starts_with(filter) && path[filter.size()] == '/');
}

Json revision_json(const RevisionRecord& r) {
  Json changes = Json::array();
  for (const auto& c : r.changes) changes.push_back(Json{{"path", c.path}, {"change", c.change}});
  return Json{{"revision", r.number},
              {"date", r.date},
              {"author", r.author},
              {"description", r.description},
              {"changes", std::move(changes)}};
}

}  // namespace

// Fixes the date given to later revisions; an empty string returns to the real time.
void ServerState::set_revision_clock(std::string iso) {
  std::lock_guard lock(mu_);
  clock_ = std::move(iso);
}

std::string ServerState::revision_date() const { return clock_.empty() ? now_text() : clock_; }

// Appends without sorting, so numbers must arrive in ascending order for the binary searches
// below. Takes no lock; commit_files calls it under mu_. An author known as a user key is stored
// as the handle, any other text as given.
void ServerState::record_revision(const Project& p, std::uint64_t number, std::string_view author,
                                  std::string description, std::vector<RevisionChange> changes) {
  std::string handle(author);
  if (const auto u = users_.find(std::string(author)); u != users_.end()) handle = u->second.handle;
  revisions_[p.id].push_back(
      RevisionRecord{number, std::move(handle), revision_date(), std::move(description), std::move(changes)});
}

// The pointer refers into the log itself, so the caller must hold mu_ and stop using it once the
// log changes.
const RevisionRecord* ServerState::revision_record(std::string_view project_id, std::uint64_t number) const {
  const auto it = revisions_.find(std::string(project_id));
  if (it == revisions_.end()) return nullptr;
  const auto r = std::ranges::lower_bound(it->second, number, {}, &RevisionRecord::number);
  // lower_bound finds the first number not below the one asked for, hence the equality test: in a
  // log of 1, 2, 4, asking for 3 lands on 4 and gives null.
  return r != it->second.end() && r->number == number ? &*r : nullptr;
}

// Overwrites author, date and description where the facts hold a string for them; the number and
// the changes stay. An unknown project or revision is ignored.
void ServerState::annotate_revision(std::string_view project_id, std::uint64_t number, const Json& facts) {
  std::lock_guard lock(mu_);
  const auto it = revisions_.find(std::string(project_id));
  if (it == revisions_.end() || !facts.is_object()) return;
  const auto r = std::ranges::lower_bound(it->second, number, {}, &RevisionRecord::number);
  if (r == it->second.end() || r->number != number) return;
  if (const auto a = facts.find("author"); a != facts.end() && a->is_string()) {
    std::string author = a->get<std::string>();
    // A leading "@" is dropped before the lookup, so "@ann" and "ann" find the same user. An
    // author who isn't a user is stored without it.
    if (author.starts_with('@')) author.erase(0, 1);
    const auto u = users_.find(user_key_of(author));
    r->author = u != users_.end() ? u->second.handle : author;
  }
  if (const auto d = facts.find("date"); d != facts.end() && d->is_string()) r->date = d->get<std::string>();
  if (const auto d = facts.find("description"); d != facts.end() && d->is_string()) r->description = d->get<std::string>();
  persist();
}

ApiReply ServerState::revisions(std::string_view project_id, std::optional<std::uint64_t> limit,
                                std::optional<std::uint64_t> before, std::string_view query,
                                const std::vector<std::string>& paths) const {
  // 50 records unless the caller asks otherwise, and 500 at most.
  const std::size_t wanted = std::min<std::uint64_t>(limit.value_or(50), 500);
  const std::string q = lower(query);
  std::lock_guard lock(mu_);
  Json out = Json::array();
  std::optional<std::uint64_t> last;
  bool older = false;
  const auto it = revisions_.find(std::string(project_id));
  if (it != revisions_.end()) {
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
      // Strictly below, so passing the previous reply's nextBefore doesn't repeat that page's last
      // record.
      if (before && r->number >= *before) continue;
      const bool path_ok =
          paths.empty() || std::ranges::any_of(r->changes, [&](const RevisionChange& c) {
            return std::ranges::any_of(paths, [&](const std::string& f) { return at_or_under(c.path, f); });
          });
      // The query may match description, author or a changed path. The path filter must hold as
      // well, though a different change may satisfy it.
      const bool query_ok = q.empty() || contains_folded(r->description, q) || contains_folded(r->author, q) ||
                            std::ranges::any_of(r->changes, [&](const RevisionChange& c) { return contains_folded(c.path, q); });
      if (!path_ok || !query_ok) continue;
      // Tested before adding, so older is set only when a further match really exists. With limit
      // 2 and matches 9, 7, 4, the page holds 9 and 7 and nextBefore is 7; without the 4 it would
      // be null.
      if (out.size() == wanted) {
        older = true;
        break;
      }
      out.push_back(revision_json(*r));
      last = r->number;
    }
  }
  return ApiReply::ok(Json{{"revisions", std::move(out)}, {"nextBefore", older && last ? Json(*last) : Json()}});
}

}  // namespace tessary::testserver
