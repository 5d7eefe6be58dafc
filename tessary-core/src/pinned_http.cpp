#include "pinned_http.hpp"

namespace tessary::pinned_http {

void evict_origin(std::string_view) {
  // No client cache yet.
}

}  // namespace tessary::pinned_http
