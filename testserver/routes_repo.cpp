/*
 * Seeds repository state, serves downloads with faults on request, and carries out control lines
 * that act as another user. The constructor installs the API, a hook on single downloads and an
 * archive route; both handlers share one fault table, which control() fills and each matching
 * transfer uses up. An act from a control line runs at once or is attached to a later request.
 */
#include "routes_repo.hpp"

#include <openssl/evp.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "api_routes.hpp"
#include "faults.hpp"
#include "testserver.hpp"

namespace tessary::testserver {
namespace {

using Json = nlohmann::json;

// Flips one bit of the first byte, so the length stays and the content surely differs: "Abc"
// becomes "abc". Empty content has no bit to flip and becomes "x", one byte longer.
std::string altered(std::string bytes) {
  if (bytes.empty()) return "x";
  bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
  return bytes;
}

// A body announced at its full length that breaks off after `keep` bytes.
Reply cut_short(std::string body, std::size_t keep) {
  Reply reply;
  reply.content_type = "application/octet-stream";
  std::optional<Reply::Piece> piece = Reply::Piece{{}, body.substr(0, keep)};
  // The first call hands out the kept bytes and the next gives none, which ends the body short of
  // body.size(). The reset is needed because a moved-from optional still holds a value.
  reply.stream = Reply::Stream{body.size(), [piece]() mutable {
                                 auto out = std::move(piece);
                                 piece.reset();
                                 return out;
                               }};
  return reply;
}

Reply json_reply(const ApiReply& r) { return Reply::json(r.status, r.body.dump()); }

// A name wins over an id. Text that matches no name is passed on as an id without a check that it
// exists.
std::string project_id_of(const ServerState& state, const std::string& name_or_id) {
  if (auto id = state.project_id_by_name(name_or_id)) return *id;
  return name_or_id;
}

}  // namespace

// Faults waiting per path, at most one each. It is held by shared_ptr because the handlers given
// to the server keep it as well as the rig.
struct RepoRig::Faults {
  struct Entry {
    std::string kind;
    int remaining = 1;  // 0: every request
  };
  std::mutex mu;
  std::map<std::string, Entry> by_path;

  // Replaces a fault still waiting on the path, along with its count.
  void set(std::string path, std::string kind, int times) {
    std::lock_guard lock(mu);
    by_path[std::move(path)] = Entry{std::move(kind), times};
  }
  // The fault of the path's next transfer, if any (counted).
  std::optional<std::string> take(const std::string& path) {
    std::lock_guard lock(mu);
    const auto it = by_path.find(path);
    if (it == by_path.end()) return std::nullopt;
    std::string kind = it->second.kind;
    // With times 2 the first transfer lowers the count to 1 and the second to 0, which erases the
    // entry. A count of 0 is never lowered, so it lasts until replaced. The kind is copied first
    // because the erase destroys it.
    if (it->second.remaining > 0 && --it->second.remaining == 0) by_path.erase(it);
    return kind;
  }
};

// Returns an empty text on success, or the first failure. Steps done before a failure stay in the
// state, and a missing required key throws out of here.
std::string apply_repo_seed(ServerState& state, const Json& seed) {
  if (seed.contains("requireDescriptions")) state.set_require_descriptions(seed.at("requireDescriptions").get<bool>());
  for (const auto& user : seed.value("users", Json::array())) {
    for (const auto& device : user.value("devices", Json::array())) {
      // Devices are seeded by signing in with them, so each needs its user's handle and password
      // to be valid already.
      const auto reply = state.login(Json{{"username", user.at("handle")},
                                          {"password", user.at("password")},
                                          {"deviceId", device.at("deviceId")},
                                          {"deviceName", device.value("name", std::string())}});
      if (reply.status != 200) return fmt::format("device of {}: {}", user.at("handle").dump(), reply.body.dump());
    }
  }
  for (const auto& project : seed.value("projects", Json::array())) {
    const std::string id = project_id_of(state, project.at("name").get<std::string>());
    for (const auto& revision : project.value("revisions", Json::array())) {
      std::vector<std::pair<std::string, std::optional<std::string>>> files;
      // The named copy keeps the object alive during the loop; items() on a temporary would refer
      // to a destroyed value.
      const Json listed = revision.value("files", Json::object());
      for (const auto& [path, text] : listed.items()) {
        files.emplace_back(path, text.get<std::string>());
      }
      // A path without text stands for a deletion in the list given to commit_files.
      for (const auto& path : revision.value("delete", Json::array())) files.emplace_back(path.get<std::string>(), std::nullopt);
      const auto number = state.commit_files(id, files);
      // 0 means no revision was made, so there is no number to annotate.
      if (number == 0) return fmt::format("project {}: a revision changed nothing", id);
      state.annotate_revision(id, number, revision);
    }
    for (const auto& rule : project.value("refuseNames", Json::array())) {
      state.refuse_names(rule.at("contains").get<std::string>(), rule.at("rule").get<std::string>());
    }
  }
  return {};
}

RepoRig::RepoRig(Server& server, ServerState& state)
    : server_(server), state_(state), faults_(std::make_shared<Faults>()) {
  serve_api(server, state);

  // A path's single download fails as asked.
  server.before([faults = faults_, &state](const Request& r) -> std::optional<Reply> {
    if (r.method != "GET" || r.path != "/api/files/content") return std::nullopt;
    const auto path = r.param("path");
    if (!path) return std::nullopt;
    // This spends one use of the fault, so it comes after the checks that rule out other requests.
    const auto kind = faults->take(*path);
    if (!kind) return std::nullopt;
    if (*kind == "500") return faults::error(500, "injected failure");
    const auto project = r.header("x-project");
    const ApiReply content = state.content(project.value_or(""), *path);
    // Without raw bytes there is nothing to damage, and the state's own answer goes out.
    if (!content.raw) return json_reply(content);
    if (*kind == "truncated") return faults::truncated(*content.raw);
    // Only "wrongBytes" is left, as control() accepts no kinds beyond the three.
    Reply reply = Reply::text(200, altered(*content.raw));
    reply.content_type = "application/octet-stream";
    return reply;
  });

  // The archive stream from the state: per path an 8-byte little-endian header length, the JSON
  // header {"path", "size", "hash"} and the bytes.
  server.route("POST", "/api/files/archive", [faults = faults_, &state](const Request& r) {
    const auto auth = r.header("authorization");
    std::optional<Session> session;
    // 7 is the length of "Bearer ".
    if (auth && auth->starts_with("Bearer ")) session = state.session_of(auth->substr(7));
    if (!session || session->limited) return faults::error(401, "not signed in");
    const std::string project = r.header("x-project").value_or("");
    if (project.empty()) return faults::error(400, "no project selected (X-Project)");
    if (auto refused = state.check_project(session->user, project)) return json_reply(*refused);
    const Json body = Json::parse(r.body, nullptr, false);
    // The object test must come first, because value() throws on other types. A missing "paths"
    // gives null, which is not a list.
    if (!body.is_object() || !body.value("paths", Json()).is_array()) return faults::error(400, "paths must be a list");

    std::string out;
    std::optional<std::size_t> cut;
    for (const auto& item : body["paths"]) {
      if (!item.is_string()) return faults::error(400, "paths must be texts");
      const std::string path = item.get<std::string>();
      const ApiReply content = state.content(project, path);
      if (!content.raw) return faults::error(404, fmt::format("{} is not on the server", path));
      std::string bytes = *content.raw;
      // Size and hash are taken before the bytes are altered, so under "wrongBytes" the header
      // still describes the true content and the receiver can notice the difference.
      const std::string header = Json{{"path", path}, {"size", bytes.size()}, {"hash", sha256_hex(bytes)}}.dump();
      const auto kind = faults->take(path);
      // One such path fails the whole archive, and faults already taken for earlier paths stay
      // spent.
      if (kind && *kind == "500") return faults::error(500, "injected failure");
      if (kind && *kind == "wrongBytes") bytes = altered(std::move(bytes));
      std::uint64_t n = header.size();
      // Lowest byte first: a length of 300 is 0x012C and is written as 2C 01 followed by six zero
      // bytes.
      for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
      out += header;
      // Cuts in the middle of this file: with 300 bytes written so far and a file of 1000, the cut
      // is at 800. Only the first truncated path sets it. The loop goes on because the announced
      // length must cover the full archive.
      if (kind && *kind == "truncated" && !cut) cut = out.size() + bytes.size() / 2;
      out += bytes;
    }
    if (cut) return cut_short(std::move(out), *cut);
    Reply reply = Reply::text(200, std::move(out));
    reply.content_type = "application/octet-stream";
    return reply;
  });
}

// None is returned only for a line that is not a JSON object. An object with no known key gets an
// error line, so a rig that shares the input must be asked before this one.
std::optional<std::string> RepoRig::control(std::string_view line) {
  const Json c = Json::parse(line, nullptr, false);
  if (!c.is_object()) return std::nullopt;
  // A missing key or a value of the wrong type throws inside and is answered as an error line.
  try {
    if (c.contains("requireDescriptions")) {
      state_.set_require_descriptions(c.at("requireDescriptions").get<bool>());
      return "ok";
    }
    if (c.contains("fault")) {
      const std::string kind = c.at("fault").get<std::string>();
      if (kind != "500" && kind != "wrongBytes" && kind != "truncated") return "error: unknown fault " + kind;
      // A "times" of 0 makes the fault last for every transfer of the path.
      faults_->set(c.at("path").get<std::string>(), kind, c.value("times", 1));
      return "ok";
    }
    if (c.contains("act")) {
      const std::string act = c.at("act").get<std::string>();
      const std::string project = project_id_of(state_, c.at("project").get<std::string>());
      const std::string path = c.at("path").get<std::string>();
      const std::string user = c.at("user").get<std::string>();
      // The action may run long after this call, so the lambdas copy their texts. They also hold
      // `this`, so the rig must outlive any action still waiting in the server.
      std::function<void()> action;
      if (act == "lock") {
        const std::string device_id = c.value("deviceId", std::string("rig-device"));
        const std::string device_name = c.value("deviceName", std::string("Rig device"));
        action = [this, project, path, user, device_id, device_name] {
          state_.set_lock(project, path, user, device_id, device_name);
        };
      } else if (act == "submit") {
        const std::string text = c.value("text", fmt::format("changed by {}\n", user));
        const Json facts{{"author", user}, {"description", c.value("description", std::string())}};
        // commit_files runs first, as an argument, and the number it returns is the revision that
        // gets the author and description.
        action = [this, project, path, text, facts] {
          state_.annotate_revision(project, state_.commit_files(project, {{path, text}}), facts);
        };
      } else if (act == "delete") {
        action = [this, project, path, user] {
          state_.annotate_revision(project, state_.commit_files(project, {{path, std::nullopt}}), Json{{"author", user}});
        };
      } else {
        return "error: unknown act " + act;
      }
      const std::string before = c.value("before", std::string());
      if (before.empty()) {
        action();
        return "ok";
      }
      // Splits at the first space: "POST /api/login" gives the method "POST" and the route
      // "/api/login".
      const auto space = before.find(' ');
      if (space == std::string::npos) return "error: before is \"METHOD /api/route\"";
      // Here "ok" says that the action is attached to the request, not that it has run.
      server_.before(faults::on(before.substr(0, space), before.substr(space + 1), std::move(action)));
      return "ok";
    }
  } catch (const Json::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "error: unknown control";
}

}  // namespace tessary::testserver
