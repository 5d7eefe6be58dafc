#pragma once
// System errors as the client reports them: the system's text followed by its number.
#include <string>

namespace tessary {

// "{text} (os error {n})" for an errno value.
std::string os_error(int err);

// os_error(errno), read at the moment of the call.
std::string last_os_error();

}  // namespace tessary
