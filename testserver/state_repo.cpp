// The browser rig's repository: multi-file revisions, the description requirement and names the
// server refuses beyond the portable-name rules.
#include <ctime>

#include "state.hpp"

namespace tessary::testserver {

// Commits all changes as one revision and returns its number, or 0 when the project is unknown or
// nothing differs from the current heads. A file without bytes is a deletion.
std::uint64_t ServerState::commit_files(std::string_view project_id,
                                        const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
  std::vector<std::pair<std::string, std::string>> hashes;  // path -> hash, empty for a deletion
  for (const auto& [path, bytes] : files) hashes.emplace_back(path, bytes ? put_blob(*bytes) : std::string());
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(project_id));
  if (it == projects_.end()) return 0;
  Project& p = it->second;
  std::vector<std::pair<std::string, FileVersion>> versions;
  for (const auto& [path, hash] : hashes) {
    const FileVersion* head = p.head(path);
    // Deleting a path that has no version is ignored.
    if (hash.empty() && !head) continue;
    if (head && head->hash == hash) continue;
    const std::uint64_t size = hash.empty() ? 0 : blobs_.at(hash).size();
    // The revision is a placeholder until the number is known, once at least one change has
    // survived.
    versions.emplace_back(path, FileVersion{0, hash, size, hash.empty() ? "deleted" : head ? "edited" : "added"});
  }
  if (versions.empty()) return 0;
  // Taken only after the empty check, so a commit without effect uses up no number. With head 7
  // and three files, one unchanged, two versions are stored as revision 8.
  const std::uint64_t revision = ++p.head_revision;
  std::vector<RevisionChange> changes;
  for (auto& [path, v] : versions) {
    v.revision = revision;
    p.files[path].push_back(v);
    // Only a deletion releases the lock; an edited file stays checked out.
    if (v.hash.empty()) p.locks.erase(path);
    changes.push_back({path, v.change});
  }
  // The commit names no author, so the first member stands in, or an empty string if there are
  // none.
  record_revision(p, revision, p.members.empty() ? std::string() : *p.members.begin(), "", std::move(changes));
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  p.last_commit_at = buf;
  persist();
  return revision;
}

void ServerState::set_require_descriptions(bool on) {
  std::lock_guard lock(mu_);
  require_descriptions_ = on;
}

void ServerState::refuse_names(std::string text, std::string rule) {
  std::lock_guard lock(mu_);
  refused_names_.emplace_back(std::move(text), std::move(rule));
}

}  // namespace tessary::testserver
