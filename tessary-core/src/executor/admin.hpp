#pragma once
// The texts of the administration commands that are built from a server reply, read leniently:
// a member that is missing or of another type counts as absent.
#include <optional>
#include <string>
#include <string_view>

#include "base/jsonio.hpp"

namespace tessary::executor {

// The answer to `addproject NAME BACKUP`: the reply's project name (else `fallback_name`), the
// members matched of the total, and the missing members that are texts.
std::string generated_summary(std::string_view fallback_name, const json::Value& reply);

// One line per backup of the reply's `backups` list, or none when there is no non-empty list.
std::optional<std::string> backup_lines(const json::Value& reply);

}  // namespace tessary::executor
