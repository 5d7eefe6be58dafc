#pragma once
// Which paths the page may open or reveal: a path that, made canonical, is a linked workspace
// folder or lies inside one. Anything else is refused, so a page script can never launch an
// arbitrary file of the machine.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tessary::desktop::shell {

// The canonical form of `path` when it lies within one of `folders` (each made canonical too;
// a folder that does not exist counts for nothing). Otherwise the refusal text.
std::expected<std::filesystem::path, std::string> openable_path(std::string_view path,
                                                                std::span<const std::filesystem::path> folders);

// The same against the folders of the workspace registry.
std::expected<std::filesystem::path, std::string> openable_path(std::string_view path);

}  // namespace tessary::desktop::shell
