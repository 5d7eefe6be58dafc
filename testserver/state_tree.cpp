// Times of the depot tree: each file shows when its head revision was recorded.
#include <cstdio>
#include <ctime>

#include "state.hpp"

namespace tessary::testserver {
namespace {

// "YYYY-MM-DDTHH:MM:SS" with optional fraction and "Z": Unix milliseconds; nothing otherwise.
std::optional<std::int64_t> iso_ms(std::string_view iso) {
  std::tm tm{};
  int millis = 0;
  const std::string text(iso);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return std::nullopt;
  }
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    std::sscanf(text.c_str() + dot + 1, "%3d", &millis);
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + millis;
}

}  // namespace

std::optional<std::int64_t> ServerState::revision_ms(std::string_view project_id, std::uint64_t number) const {
  const RevisionRecord* r = revision_record(project_id, number);
  if (!r) return std::nullopt;
  return iso_ms(r->date);
}

}  // namespace tessary::testserver
