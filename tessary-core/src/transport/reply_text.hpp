#pragma once
// Decoding a reply body to text: the charset of the Content-Type header (UTF-8 when absent or
// unknown), a byte-order mark overriding it, malformed sequences replaced by U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace tessary::pinned_http {

// The body as UTF-8 text. `content_type` is the reply's Content-Type header value, if any.
std::string decode_reply_text(std::optional<std::string_view> content_type, std::string_view body);
// The same, taking the body over: UTF-8 already (the usual case) is kept, not copied.
std::string decode_reply_text(std::optional<std::string_view> content_type, std::string&& body);

}  // namespace tessary::pinned_http
