#include "base/syserr.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessary {

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_os_error() { return os_error(errno); }

}  // namespace tessary
