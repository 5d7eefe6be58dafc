/*
 * Turns the page's single JSON record into the flat tables the status computation reads, runs it,
 * and turns the outcome back into JSON. The `from_json` readers check the record and stop with an
 * error text; once they succeed, `compute_status_dto` flattens both trees, adds entries for files
 * below unreadable folders and hands everything to `compute_flat_statuses`. That one compiles the
 * ignore rules, computes the statuses and renders them for the page. The server's file list is
 * added last, and the `to_json` methods write the answer.
 */
#include "status/status_bridge.hpp"

#include <utility>

#include "status/ignore.hpp"
#include "status/status_render.hpp"

namespace tessary::status_bridge {

std::expected<LocalNodeList, std::string> LocalNodeList::from_json(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  LocalNodeList list;
  list.nodes.reserve(v.size());
  for (const auto& item : v) {
    auto node = LocalNodeDto::from_json(item);
    // The first bad node ends the reading, and the partly filled list is discarded.
    if (!node) return std::unexpected(std::move(node.error()));
    list.nodes.push_back(std::move(*node));
  }
  return list;
}

std::expected<LocalNodeDto, std::string> LocalNodeDto::from_json(const json::Value& v) {
  LocalNodeDto r;
  // Six is the number of members listed below; `unreadable` is read apart from them, and only from
  // a node in object form.
  json::Fields f(v, "LocalNodeDto", 6);
  f.req("name", r.name)
      .req("type", r.type)
      .opt("sizeBytes", r.size_bytes)
      .opt("children", r.children)
      .opt("hash", r.hash)
      .opt("writable", r.writable);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  if (v.is_object()) {
    const auto mark = v.find("unreadable");
    r.unreadable = mark != v.end() && *mark == true;
  }
  return r;
}

std::expected<ChangelistDto, std::string> ChangelistDto::from_json(const json::Value& v) {
  ChangelistDto r;
  json::Fields f(v, "ChangelistDto", 3);
  f.req("add", r.add).req("del", r.del).req("delFolders", r.del_folders);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

config::Changelist ChangelistDto::into_changelist() && {
  // The strings are moved out, so the record is spent afterwards. The sorted order of the set is
  // what lets the status walk step through `del` alongside the other tables.
  const auto to_set = [](std::vector<std::string>& v) {
    return std::set<std::string>(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  };
  return config::Changelist{to_set(add), to_set(del), to_set(del_folders)};
}

std::expected<MeDto, std::string> MeDto::from_json(const json::Value& v) {
  MeDto r;
  json::Fields f(v, "MeDto", 2);
  f.req("username", r.username).req("deviceId", r.device_id);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

std::expected<StatusInputsDto, std::string> StatusInputsDto::from_json(const json::Value& v) {
  StatusInputsDto r;
  json::Fields f(v, "StatusInputsDto", 8);
  f.req("depotTree", r.depot_tree)
      .req("localChildren", r.local_children)
      .req("locks", r.locks)
      .req("changelist", r.changelist)
      .req("baseHashes", r.base_hashes)
      .req("me", r.me)
      .req("ignoreText", r.ignore_text)
      .req("users", r.users);
  if (auto ok = f.done(); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

std::expected<StatusInputsDto, std::string> StatusInputsDto::from_json(json::Value&& v) {
  // Slots of the free-form members in the object form and in the array form.
  const auto slot = [&v](const char* key, std::size_t index) -> json::Value* {
    if (v.is_object()) {
      const auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    }
    return v.is_array() && index < v.size() ? &v[index] : nullptr;
  };
  // The positions 0 and 7 must match the order of the members in the other overload, where the
  // depot tree is first and the users are eighth.
  json::Value* tree = slot("depotTree", 0);
  json::Value* users = slot("users", 7);
  // Moving out leaves null in place, so the key or array slot still exists for the reading below.
  // After this `v` no longer holds either value, even when the reading fails.
  json::Value taken_tree = tree ? std::move(*tree) : json::Value();
  json::Value taken_users = users ? std::move(*users) : json::Value();
  auto r = from_json(std::as_const(v));  // reads the moved-from slots as null: any value is accepted
  if (!r) return r;
  r->depot_tree = std::move(taken_tree);
  r->users = std::move(taken_users);
  return r;
}

json::Value StatusEntry::to_json() const {
  return json::Value{{"detail", detail}, {"path", path}, {"status", status}};
}

json::Ordered ServerFileDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  // An absent hash or revision is written as null, so the page finds all three keys in each file.
  o["hash"] = hash ? json::Ordered(*hash) : json::Ordered(nullptr);
  o["sizeBytes"] = size_bytes;
  o["headRevision"] = head_revision ? json::Ordered(*head_revision) : json::Ordered(nullptr);
  return o;
}

json::Ordered ComputeStatusResponse::to_json() const {
  json::Ordered o = json::Ordered::object();
  // `entries` must not be used once "serverFiles" is added: the ordered object keeps its members
  // in a vector, which may move them as it grows.
  json::Ordered& entries = o["statuses"] = json::Ordered::array();
  for (const auto& e : statuses) entries.push_back(json::Ordered(e.to_json()));
  json::Ordered& files = o["serverFiles"] = json::Ordered::object();
  // The paths are unique and already in order: append instead of the ordered object's linear
  // lookup, which would make 100,000 files quadratic.
  auto& members = static_cast<json::Ordered::object_t::Container&>(files.get_ref<json::Ordered::object_t&>());
  members.reserve(server_files.size());
  for (const auto& [path, f] : server_files) members.emplace_back(path, f.to_json());
  o["vanished"] = vanished;
  return o;
}

namespace {

void collect_local(const std::vector<LocalNodeDto>& nodes, const std::string& prefix,
                   std::vector<status::LocalFiles::value_type>& out, std::vector<std::string>* unreadable) {
  for (const auto& node : nodes) {
    // With an empty prefix a node takes its bare name; otherwise the two are joined, so "a.txt"
    // under "src" becomes "src/a.txt".
    std::string path = prefix.empty() ? node.name : prefix + "/" + node.name;
    if (node.type == "folder") {
      if (node.children) collect_local(node.children->nodes, path, out, unreadable);
      // `path` is given away only here, after the recursion has used it as the prefix.
      if (node.unreadable && unreadable) unreadable->push_back(std::move(path));
    } else if (node.type == "file") {
      out.emplace_back(std::move(path), status::LocalFile{content_hash(node.hash), node.size_bytes.value_or(0),
                                                          node.writable.value_or(false)});
    }
  }
}

}  // namespace

void flatten_local(const std::vector<LocalNodeDto>& nodes, const std::string& prefix, status::LocalFiles& out,
                   std::vector<std::string>* unreadable) {
  std::vector<status::LocalFiles::value_type> files;
  // Entries already in `out` are kept: they join the new ones and the table is rebuilt from both.
  for (auto& file : out) files.push_back(std::move(file));
  collect_local(nodes, prefix, files, unreadable);
  out = status::LocalFiles::from_unsorted(std::move(files));
}

ComputeStatusResponse compute_flat_statuses(const FlatStatusInputs& inputs) {
  // `StatusInputs` holds only references, so the compiled rules need a name that lives through the
  // call.
  const auto rules = ignore::IgnoreMatcher::compile(inputs.ignore_text);
  const status::StatusResult result = status::compute_statuses(status::StatusInputs{
      .server_files = inputs.server_files,
      .local_files = inputs.local_files,
      .locks = inputs.locks,
      .changelist = inputs.changelist,
      .base_hashes = inputs.base_hashes,
      .user_name = inputs.me.username,
      .device_id = inputs.me.device_id,
      .ignore_rules = rules,
  });

  ComputeStatusResponse response;
  response.statuses.reserve(result.statuses.size());
  for (const auto& [path, s] : result.statuses) {
    auto rendered = executor::render_status(s, inputs.users);
    response.statuses.push_back(StatusEntry{path, std::move(rendered.key), std::move(rendered.detail)});
  }
  response.vanished = result.vanished;
  return response;
}

ComputeStatusResponse compute_status_dto(StatusInputsDto inputs) {
  FlatStatusInputs flat;
  const json::Value* depot_children = nullptr;
  if (inputs.depot_tree.is_object()) {
    if (auto it = inputs.depot_tree.find("children"); it != inputs.depot_tree.end()) depot_children = &*it;
  }
  status::flatten_children(depot_children, "", flat.server_files);
  std::vector<std::string> unreadable;
  flatten_local(inputs.local_children, "", flat.local_files, &unreadable);
  // Needs the server table filled and `base_hashes` still in the record, so it stands after the
  // flattening and before the moves below. Without it a synced server file under an unreadable
  // folder would look gone and be marked for delete.
  status::keep_unseen_files(unreadable, flat.server_files, inputs.base_hashes, flat.local_files);
  flat.locks = std::move(inputs.locks);
  flat.changelist = std::move(inputs.changelist).into_changelist();
  flat.base_hashes = std::move(inputs.base_hashes);
  flat.me = std::move(inputs.me);
  flat.ignore_text = std::move(inputs.ignore_text);
  flat.users = json::Value{{"users", std::move(inputs.users)}};

  ComputeStatusResponse response = compute_flat_statuses(flat);
  for (auto& [path, f] : flat.server_files) {
    // The table is in path order, so the end is the right hint. The table can still be read here
    // because the computation only borrowed it.
    response.server_files.emplace_hint(response.server_files.end(), path,
                                       ServerFileDto{hash_text(f.hash), f.size_bytes, f.head_revision});
  }
  return response;
}

}  // namespace tessary::status_bridge
