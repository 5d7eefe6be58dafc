/*
 * Writes a workspace tree as compact JSON by appending to one string that the caller owns.
 * append_tree_json writes the brackets and commas of a level and append_node writes one object;
 * they call each other, so the recursion goes as deep as the folders nest. Names and hashes pass
 * through append_json_string, which mends invalid UTF-8 and escapes. The set of unreadable folders
 * holds node addresses, so the nodes must not be copied or moved between filling the set and
 * writing.
 */
#include "shims/tree_text.hpp"

#include <charconv>

#include "base/encoding.hpp"
#include "base/jsonio.hpp"

namespace tessary::desktop::shims {
namespace {

void append_number(std::string& out, double value) {
  // The JSON writer's own number form, so the bytes match its output exactly.
  out += json::compact(json::Value(value));
}

void append_unsigned(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_node(std::string& out, const workspace::TreeNode& node,
                 const std::unordered_set<const workspace::TreeNode*>& unreadable) {
  out += "{\"name\":";
  append_json_string(out, node.name);
  out += node.folder ? ",\"type\":\"folder\"" : ",\"type\":\"file\"";
  if (node.size) {
    out += ",\"sizeBytes\":";
    append_unsigned(out, *node.size);
  }
  out += ",\"modifiedMs\":";
  if (node.modified_ms) {
    append_number(out, *node.modified_ms);
  } else {
    out += "null";
  }
  // The mark wins over children, and the empty test spares a lookup per node in the usual case.
  if (!unreadable.empty() && unreadable.contains(&node)) {
    out += ",\"unreadable\":true";
  } else if (node.children) {
    out += ",\"children\":";
    append_tree_json(out, *node.children, unreadable);
  }
  if (node.hash) {
    out += ",\"hash\":";
    append_json_string(out, node.hash->text());
  }
  if (node.writable) out += *node.writable ? ",\"writable\":true" : ",\"writable\":false";
  out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string checked = encoding::is_utf8(text) ? std::string() : encoding::lossy_utf8(text);
  // From here text may view checked, which therefore has to live to the end of the function.
  if (!checked.empty()) text = checked;
  out += '"';
  // Start of the run not yet copied; runs that need no escape are appended whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_tree_json(std::string& out, const std::vector<workspace::TreeNode>& nodes,
                      const std::unordered_set<const workspace::TreeNode*>& unreadable) {
  out += '[';
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ',';
    append_node(out, nodes[i], unreadable);
  }
  out += ']';
}

}  // namespace tessary::desktop::shims
