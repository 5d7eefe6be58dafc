#pragma once
// Command-line targets (relative to a base folder, absolute, or depot paths beginning with "//")
// turned into workspace-relative paths, and the test of whether a path lies under a target.
// Text and path values only: nothing here reads the file system.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::paths {

// Drops ".", lets ".." remove the last name built so far (never the root), keeps "/" and names.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// One target as a workspace-relative path ("" names the root), or the usage error text.
std::expected<std::string, std::string> resolve_one(std::string_view target, const std::filesystem::path& base,
                                                    const std::filesystem::path& root);

// Every target in order; the first failing target's error ends the resolution.
std::expected<std::vector<std::string>, std::string> resolve_targets(const std::vector<std::string>& targets,
                                                                     const std::filesystem::path& base,
                                                                     const std::filesystem::path& root);

// True when the target is empty, equals the path, or is a folder the path lies in ('a/bc' is not
// under 'a/b').
bool matches_target(std::string_view path, std::string_view target);

}  // namespace tessary::paths
