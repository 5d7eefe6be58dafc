/*
 * Builds rejection texts and keeps a call from being answered twice: Reply::send empties its
 * pointer before answering, so a second send, or the destructor, finds nothing to do.
 */
#include "request.hpp"

#include <fmt/format.h>

#include "base/jsonio.hpp"
#include "state/config.hpp"

namespace tessary::desktop {

Answer Answer::reject(std::string_view message) {
  try {
    return {false, json::compact(json::Value(std::string(message)))};
  } catch (...) {
    // Used when building the message throws, for example for lack of memory; it is already JSON,
    // quotes included.
    return {false, "\"background task failed\""};
  }
}

std::optional<std::filesystem::path> ShellContext::cache_dir() {
  auto dir = config::app_cache_dir();
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

Reply::~Reply() {
  if (responder_) send(Answer::reject(kLostWork));
}

void Reply::send(Answer answer) noexcept {
  auto responder = std::move(responder_);
  if (responder) responder->answer(std::move(answer));
}

std::string not_found_text(std::string_view name) { return fmt::format("command {} not found", name); }

std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid argument `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace tessary::desktop
