#pragma once
// The tree listing's answer written straight to JSON text: the same bytes as the compact form of
// workspace::to_json, without building a generic value for every node of a large workspace.
#include <string>
#include <unordered_set>
#include <vector>

#include "workspace/workspace_scan.hpp"

namespace tessary::desktop::shims {

// Folders in `unreadable` are written with "unreadable": true in place of their children.
void append_tree_json(std::string& out, const std::vector<workspace::TreeNode>& nodes,
                      const std::unordered_set<const workspace::TreeNode*>& unreadable = {});

// A JSON string literal, escaped as the JSON writer does (non-ASCII kept as it is).
void append_json_string(std::string& out, std::string_view text);

}  // namespace tessary::desktop::shims
