#pragma once
// Small helpers for writing answers as compact JSON text.
#include <string>
#include <string_view>

#include "base/jsonio.hpp"
#include "request.hpp"

namespace tessary::desktop::shims {

inline Answer json_answer(const json::Ordered& value) { return Answer::resolve(json::compact(value)); }
inline Answer json_answer(const json::Value& value) { return Answer::resolve(json::compact(value)); }
inline Answer string_answer(std::string_view text) { return json_answer(json::Value(std::string(text))); }

}  // namespace tessary::desktop::shims
