#pragma once
// HTTP clients per server origin and trust mode, and the process-wide cache of them.
#include <string_view>

namespace tessary::pinned_http {

// Drops every cached HTTP client of the origin (canonical origin text). Cannot fail.
void evict_origin(std::string_view origin);

}  // namespace tessary::pinned_http
