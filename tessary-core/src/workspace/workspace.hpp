#pragma once
// The workspace on disk: workspace-relative paths from the page or the server turned into paths
// beneath a workspace root. The scan, the hashing and the local file operations have headers of
// their own (workspace_scan.hpp, workspace_hash.hpp, workspace_ops.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::workspace {

// The names of a workspace-relative path: backslashes count as "/", empty and "." segments are
// dropped, blanks around names are kept. None for a blank text (Unicode white space), a leading
// "/", any ".." segment (even one that would stay inside) and a NUL anywhere (a system call would
// cut the name short there). An empty list names the root itself.
std::optional<std::vector<std::string>> relative_names(std::string_view rel);

// The names of relative_names joined by "/" ("" for the root).
std::string join_names(const std::vector<std::string>& names, std::size_t count);

// The root joined with the names of `rel`, or none when it could leave the root.
std::optional<std::filesystem::path> resolve_workspace_file(const std::filesystem::path& root, std::string_view rel);

}  // namespace tessary::workspace
