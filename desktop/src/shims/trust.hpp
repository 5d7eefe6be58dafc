#pragma once
// The trust step every server-bound command shares.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "transport/pinned_http.hpp"

namespace tessary::desktop::shims {

// The trust mode for a URL or origin: the page's pin beats a stored one; nothing on record is
// "NO_PIN". Reads the trust files, writes nothing.
std::expected<pinned_http::TrustMode, std::string> resolve_trust(std::string_view server,
                                                                 const std::optional<std::string>& pin);

}  // namespace tessary::desktop::shims
