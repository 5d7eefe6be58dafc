#pragma once
// Control lines for the repository actions' browser scenarios, beside the repository rig's
// (routes_repo.hpp). One JSON object a line; answered by one line, then "end":
//   {"uploadFault": STATUS, "times"? (default 1)}   the next uploads answer STATUS
//   {"body": "METHOD /api/route"}                   the body of the last such request, as a JSON
//                                                   string (bytes that are not UTF-8 replaced)
#include <optional>
#include <string>
#include <string_view>

#include "testserver.hpp"

namespace tessary::testserver {

class ActionsRig {
 public:
  explicit ActionsRig(Server& server) : server_(server) {}
  // Answers a control line of this rig, or none when the line is not one.
  std::optional<std::string> control(std::string_view line);

 private:
  Server& server_;
};

}  // namespace tessary::testserver
