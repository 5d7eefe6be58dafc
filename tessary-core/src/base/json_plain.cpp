#include "base/json_plain.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <simdjson.h>

namespace tessary::json {
namespace {

class PlainReader {
 public:
  explicit PlainReader(std::FILE* file) : file_(file) {}

  bool read(bool nulls, const std::function<bool(std::string_view, std::optional<std::string_view>)>& member) {
    char c = 0;
    if (!next(c) || c != '{' || !peek(c)) return false;
    if (c == '}') {
      ++at_;
    } else {
      std::string key;
      for (;;) {
        auto text = string();
        if (!text) return false;
        key.assign(*text);
        if (!next(c) || c != ':' || !peek(c)) return false;
        if (c == 'n' && nulls) {
          if (!word("null") || !member(key, std::nullopt)) return false;
        } else if (!(text = string()) || !member(key, *text)) {
          return false;
        }
        if (!next(c)) return false;
        if (c == '}') break;
        if (c != ',') return false;
      }
    }
    while (next(c)) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return !failed_;
  }

 private:
  // Below the size from which the allocator maps a block of its own: freeing such a block would
  // raise the allocator's thresholds, and memory other threads free later would stay with the
  // process.
  static constexpr std::size_t kBlock = 48 << 10;

  // Reads the next block after what is left unread; false at the end of the file.
  bool more() {
    buffer_.erase(0, at_);
    at_ = 0;
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kBlock);
    const std::size_t got = std::fread(buffer_.data() + held, 1, kBlock, file_);
    buffer_.resize(held + got);
    if (got == 0 && std::ferror(file_)) failed_ = true;
    return got != 0;
  }
  bool peek(char& c) {
    while (at_ >= buffer_.size()) {
      if (!more()) return false;
    }
    c = buffer_[at_];
    return true;
  }
  bool next(char& c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  bool word(std::string_view w) {
    for (const char expected : w) {
      char c = 0;
      if (!next(c) || c != expected) return false;
    }
    return true;
  }
  // A string's text (valid until the next read) when it holds nothing to unescape, no control
  // character and only UTF-8.
  std::optional<std::string_view> string() {
    char c = 0;
    if (!peek(c) || c != '"') return std::nullopt;
    std::size_t end = 0;
    while ((end = buffer_.find('"', at_ + 1)) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    const std::string_view inside = std::string_view(buffer_).substr(at_ + 1, end - at_ - 1);
    if (std::ranges::any_of(inside, [](char ch) { return ch == '\\' || static_cast<unsigned char>(ch) < 0x20; }) ||
        !simdjson::validate_utf8(inside.data(), inside.size())) {
      return std::nullopt;
    }
    at_ = end + 1;
    return inside;
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

bool read_plain_object(const std::filesystem::path& file, bool nulls,
                       const std::function<bool(std::string_view key, std::optional<std::string_view> value)>& member) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rbe"), &std::fclose);
  if (!in) return false;
  return PlainReader(in.get()).read(nulls, member);
}

}  // namespace tessary::json
