/*
 * Fills a ServerState from a JSON seed, one group of keys at a time. Top-level settings come
 * first, then users, then projects, and last the apply_ functions, which each get the whole seed.
 * A failed read, an error text or an exception ends the run with one message naming the file.
 */
#include "seed.hpp"
#include "routes_repo.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace tessary::testserver {

std::string apply_seed_file(ServerState& state, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read " + file.string();
  std::stringstream text;
  text << in.rdbuf();
  const Json seed = Json::parse(text.str(), nullptr, false);
  if (seed.is_discarded() || !seed.is_object()) return file.string() + " is not a JSON object";
  // at() throws on a missing key and get() on a wrong type; what was applied before the failure
  // stays applied.
  try {
    if (seed.contains("version")) state.set_version(seed.at("version").get<std::string>());
    // Set ahead of apply_repo_seed, because the clock dates only the revisions made after it.
    if (seed.contains("clock")) state.set_revision_clock(seed.at("clock").get<std::string>());
    if (seed.contains("maxDevices")) state.set_max_devices(seed.at("maxDevices").get<std::size_t>());
    for (const auto& user : seed.value("users", Json::array())) {
      state.add_user(user.at("handle").get<std::string>(), user.at("password").get<std::string>(),
                     user.value("role", std::string("member")), user.value("displayName", std::string()));
    }
    for (const auto& project : seed.value("projects", Json::array())) {
      const auto id = state.add_project(project.at("name").get<std::string>(),
                                        project.value("members", std::vector<std::string>{}));
      if (project.contains("ignore")) state.set_ignore(id, project.at("ignore").get<std::string>());
    }
    state.apply_org_seed(seed);
    if (auto error = apply_repo_seed(state, seed); !error.empty()) return file.string() + ": " + error;
    state.apply_account_seed(seed);
    state.apply_manage_seed(seed);
  } catch (const std::exception& e) {
    return file.string() + ": " + e.what();
  }
  return {};
}

}  // namespace tessary::testserver
