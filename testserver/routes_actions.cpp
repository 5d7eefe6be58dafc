/*
 * Answers JSON control lines, either by installing an upload fault on the server or by looking up
 * a recorded request's body. Lines it does not recognise give an empty result, so the caller can
 * offer them elsewhere.
 */
#include "routes_actions.hpp"

#include <nlohmann/json.hpp>

#include "faults.hpp"

namespace tessary::testserver {

std::optional<std::string> ActionsRig::control(std::string_view line) {
  using Json = nlohmann::json;
  const Json c = Json::parse(line, nullptr, false);
  if (!c.is_object()) return std::nullopt;
  // A value of the wrong type, such as {"uploadFault": "x"}, throws in get and becomes an error
  // answer.
  try {
    if (c.contains("uploadFault")) {
      const int status = c.at("uploadFault").get<int>();
      server_.before(faults::on("POST", "/api/files/upload", faults::error(status, "injected upload failure"),
                                {.path = std::nullopt, .times = c.value("times", 1)}));
      return "ok";
    }
    if (c.contains("body")) {
      const std::string wanted = c.at("body").get<std::string>();
      const auto space = wanted.find(' ');
      if (space == std::string::npos) return "error: body is \"METHOD /api/route\"";
      const std::string method = wanted.substr(0, space);
      const std::string path = wanted.substr(space + 1);
      std::optional<std::string> body;
      // No early exit: a later match overwrites an earlier one, so the last in the list is
      // returned.
      for (const auto& r : server_.requests()) {
        if (r.method == method && r.path == path) body = r.body;
      }
      if (!body) return "error: no such request";
      // Dumping as a JSON string escapes line breaks, keeping the answer on one line; invalid
      // UTF-8 is replaced instead of throwing.
      return Json(*body).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  } catch (const Json::exception& e) {
    return std::string("error: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace tessary::testserver
