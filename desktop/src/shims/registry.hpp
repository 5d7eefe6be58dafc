#pragma once
// Checking the page's text of a whole workspace registry before it replaces the file.
#include <expected>
#include <string>
#include <string_view>

#include "state/config.hpp"

namespace tessary::desktop::shims {

// Parses the text, refuses a newer format (the registry loader's text), then reads the record.
std::expected<config::WorkspacesFile, std::string> validate_workspaces_json(std::string_view text);

}  // namespace tessary::desktop::shims
