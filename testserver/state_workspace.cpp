// The workspace side of the server's state: the depot tree, file contents and histories, the user
// list and the administrators' unlock.
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "etag.hpp"
#include "state.hpp"

namespace tessary::testserver {
namespace {

// A folder of the depot tree while it is built: sub-folders and files by name (byte order).
struct Folder {
  std::map<std::string, Folder> folders;
  std::map<std::string, Json> files;

  // Recurses depth first and lists folders before files at each level. Sorted names make the
  // output independent of commit order, so the tag computed from it changes only with the content.
  Json children() const {
    Json out = Json::array();
    for (const auto& [name, sub] : folders) {
      out.push_back(Json{{"name", name}, {"type", "folder"}, {"children", sub.children()}});
    }
    for (const auto& [name, file] : files) out.push_back(file);
    return out;
  }
};

Json lock_table(const Project& p) {
  Json table = Json::object();
  for (const auto& [path, l] : p.locks) {
    table[path] = Json{{"username", l.user}, {"deviceId", l.device_id}, {"deviceName", l.device_name}};
  }
  return table;
}

}  // namespace

// Absent bytes mean a deletion, while present but empty bytes commit a file of size 0. Returns the
// new revision, or 0 when the project is unknown or the path to delete has no head.
std::uint64_t ServerState::commit_file(std::string_view project_id, std::string_view path,
                                       std::optional<std::string_view> bytes) {
  std::string hash;
  if (bytes) hash = put_blob(*bytes);
  std::lock_guard lock(mu_);
  const auto it = projects_.find(std::string(project_id));
  if (it == projects_.end()) return 0;
  Project& p = it->second;
  const FileVersion* head = p.head(path);
  if (!bytes && !head) return 0;
  // The number is raised only after both refusals, so a rejected commit uses none up: with the
  // head at 7, this version becomes 8. "edited" or "added" depends on the head found before the
  // new version is appended.
  FileVersion v{++p.head_revision, hash, bytes ? bytes->size() : 0, !bytes ? "deleted" : head ? "edited" : "added"};
  p.files[std::string(path)].push_back(v);
  p.last_commit_at = now_text();
  // The author recorded is the project's first member, or an empty text when it has none.
  record_revision(p, v.revision, p.members.empty() ? std::string() : *p.members.begin(), "", {{std::string(path), v.change}});
  // A commit changes the tree, so this is not the tree-keeping variant that lock changes use.
  persist();
  return v.revision;
}

ApiReply ServerState::depot_tree(std::string_view project_id) const {
  std::lock_guard lock(mu_);
  const Project& p = projects_.at(std::string(project_id));
  // This const method fills the cache, so the mutex is needed even for reading. The first request
  // writes the tree, and later ones share the same text and tag until the entry is cleared.
  auto& kept = kept_trees_[p.id];
  if (!kept) kept = written_tree(p);
  ApiReply reply;
  reply.tagged = kept;
  return reply;
}

std::shared_ptr<const TaggedJson> ServerState::written_tree(const Project& p) const {
  Folder root;
  for (const auto& [path, history] : p.files) {
    const FileVersion* head = p.head(path);
    // Skipped before any folder is made, so a folder whose files have all been deleted does not
    // show up.
    if (!head) continue;
    Folder* folder = &root;
    std::size_t start = 0;
    // Walks down one folder per slash, creating those not there yet. For "art/ui/a.png" the
    // slashes at 3 and 6 give "art" and "ui", and start ends at 7, leaving "a.png" as the file
    // name.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
      folder = &folder->folders[path.substr(start, slash - start)];
      start = slash + 1;
    }
    const std::string name = path.substr(start);
    folder->files[name] = Json{{"name", name},
                               {"type", "file"},
                               {"hash", head->hash},
                               {"sizeBytes", head->size},
                               {"headRevision", head->revision}};
    // Left out, not sent as zero, when the revision has no record or its date cannot be parsed.
    if (const auto ms = revision_ms(p.id, head->revision)) folder->files[name]["modifiedMs"] = *ms;
  }
  Json answer{{"children", root.children()}, {"headRevision", p.head_revision}};
  // Time of the project's newest revision, which can be later than every listed file's when the
  // last commit was a deletion.
  if (const auto ms = revision_ms(p.id, p.head_revision)) answer["modifiedMs"] = *ms;
  std::string text = answer.dump();
  // Computed from the exact text that is sent, and before that text is moved away below.
  std::string tag = etag_of(text);
  return std::make_shared<const TaggedJson>(TaggedJson{std::move(text), std::move(tag)});
}

ApiReply ServerState::users(const std::string& viewer) const {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& [key, u] : users_) {
    if (!hidden_from(u, viewer)) list.push_back(user_json(u));
  }
  return ApiReply::ok(Json{{"users", std::move(list)}});
}

// Unlike checkout(), this ignores who holds a lock and works path by path: entries that are not
// texts or not locked are passed over, and the rest are still released.
ApiReply ServerState::unlock(std::string_view project_id, const Json& body) {
  if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array()) {
    return ApiReply::error(400, "paths must be a list");
  }
  std::lock_guard lock(mu_);
  Project& p = projects_.at(std::string(project_id));
  Json released = Json::array();
  for (const auto& path : body["paths"]) {
    // erase() returns 0 the second time, so a path given twice is reported as released once.
    if (path.is_string() && p.locks.erase(path.get<std::string>()) > 0) released.push_back(path);
  }
  persist_keeping_trees();
  return ApiReply::ok(Json{{"ok", true}, {"released", std::move(released)}, {"locks", lock_table(p)}});
}

ApiReply ServerState::histories(std::string_view project_id, const Json& body) const {
  if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array()) {
    return ApiReply::error(400, "paths must be a list");
  }
  // Exactly 1000 paths still pass; the check comes before the mutex is taken.
  if (body["paths"].size() > 1000) return ApiReply::error(400, "at most 1000 paths");
  std::lock_guard lock(mu_);
  const Project& p = projects_.at(std::string(project_id));
  Json out = Json::object();
  for (const auto& path : body["paths"]) {
    if (!path.is_string()) continue;
    const auto it = p.files.find(path.get<std::string>());
    // An unknown path is missing from the answer instead of having an empty list. A deleted file
    // keeps its entry, ending with the deletion.
    if (it == p.files.end()) continue;
    Json entries = Json::array();
    for (const auto& v : it->second) {
      Json e{{"revision", v.revision}, {"change", v.change}, {"size", v.size}};
      // A deletion has no content, so its hash is sent as null.
      e["hash"] = v.hash.empty() ? Json() : Json(v.hash);
      const RevisionRecord* r = revision_record(project_id, v.revision);
      // A version without a revision record is still listed, with empty texts in these three
      // fields.
      e["author"] = r ? r->author : std::string();
      e["date"] = r ? r->date : std::string();
      e["description"] = r ? r->description : std::string();
      entries.push_back(std::move(e));
    }
    out[it->first] = std::move(entries);
  }
  return ApiReply::ok(Json{{"histories", std::move(out)}});
}

// Serves the head version only, as raw bytes instead of JSON. The two 404 texts tell a path
// without a head from a head whose blob is not stored.
ApiReply ServerState::content(std::string_view project_id, std::string_view path) const {
  std::lock_guard lock(mu_);
  const Project& p = projects_.at(std::string(project_id));
  const FileVersion* head = p.head(path);
  if (!head) return ApiReply::error(404, "no such file");
  const auto blob = blobs_.find(head->hash);
  if (blob == blobs_.end()) return ApiReply::error(404, "content missing");
  ApiReply reply;
  reply.raw = blob->second;
  return reply;
}

}  // namespace tessary::testserver
