/*
 * Converts reply bytes to UTF-8 in two stages: first choose an encoding, then run the decoder for
 * it. The label comes from charset_param and resolve_label, and a byte-order mark at the start of
 * the body overrides it. UTF-16, windows-1252 and ICU results all pass through append_utf8, which
 * writes one code point at a time. Nothing here reports an error: unknown labels and failed
 * conversions fall back to lossy UTF-8.
 */
#include "transport/reply_text.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/encoding.hpp"

namespace tessary::pinned_http {
namespace {

// Other means the encoding is left to ICU, and only then is the accompanying icu_name filled in.
enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252, Other };

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// The charset parameter of a media type, when the value is a valid media type.
std::optional<std::string> charset_param(std::string_view value) {
  // Control characters other than tab, and bytes above 0x7E, make the whole header value invalid,
  // so no charset is taken from it.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  auto semi = value.find(';');
  // With no ';' semi is npos: the essence is then the whole value and the parameter loop below
  // does not run.
  auto essence = trim(value.substr(0, semi));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return std::nullopt;
  std::optional<std::string> charset;
  std::size_t pos = semi;
  // At the top of each round pos stands on a ';' or is npos.
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;  // past ';'
    auto eq = value.find_first_of("=;", pos);
    if (eq == std::string_view::npos) break;
    // A parameter without '=' is skipped: in "text/html; x; charset=utf-8" the search stops at the
    // second ';' and starts again from there.
    if (value[eq] == ';') {
      pos = eq;
      continue;
    }
    auto name = encoding::ascii_lower(trim(value.substr(pos, eq - pos)));
    pos = eq + 1;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::string param;
    if (pos < value.size() && value[pos] == '"') {
      // Inside quotes a ';' is part of the value and a backslash takes the next character
      // literally. A missing closing quote ends the value at the end of the text.
      for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        param += value[pos];
      }
      pos = value.find(';', pos);
    } else {
      auto end = value.find(';', pos);
      param = std::string(trim(value.substr(pos, end == std::string_view::npos ? end : end - pos)));
      pos = end;
    }
    // The first charset wins: "text/plain; charset=a; charset=b" gives "a".
    if (name == "charset" && !charset) charset = std::move(param);
  }
  return charset;
}

// Label resolution after the Encoding Standard for the encodings that matter here; other labels
// go to ICU, and a label nobody knows means UTF-8.
Charset resolve_label(const std::string& label, std::string& icu_name) {
  static const std::array utf8{"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                               "x-unicode20utf8"};
  static const std::array utf16le{"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                                  "utf-16le"};
  static const std::array utf16be{"unicodefffe", "utf-16be"};
  // The Encoding Standard treats ASCII and Latin-1 labels as windows-1252, so "iso-8859-1" text
  // with bytes 0x80 to 0x9F goes through the table in decode_windows1252.
  static const std::array w1252{"ansi_x3.4-1968", "ascii",   "cp1252",        "cp819",     "csisolatin1",
                                "ibm819",         "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591",
                                "iso_8859-1",     "iso_8859-1:1987", "l1",    "latin1",    "us-ascii",
                                "windows-1252",   "x-cp1252"};
  const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), label) != list.end(); };
  if (in(utf8)) return Charset::Utf8;
  if (in(utf16le)) return Charset::Utf16Le;
  if (in(utf16be)) return Charset::Utf16Be;
  if (in(w1252)) return Charset::Windows1252;
  UErrorCode err = U_ZERO_ERROR;
  // Opened only to learn whether ICU knows the label; decode_icu opens its own converter by the
  // same name.
  UConverter* conv = ucnv_open(label.c_str(), &err);
  if (U_FAILURE(err) || !conv) return Charset::Utf8;
  ucnv_close(conv);
  icu_name = label;
  return Charset::Other;
}

// The ranges choose one to four bytes. U+20AC falls in the third: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
// 0x2C give E2 82 AC. Surrogates are not checked here, so callers must filter them out first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_utf16(std::string_view b, bool little) {
  std::string out;
  // Holds a high surrogate until the next unit shows whether it has a partner.
  std::optional<char16_t> lead;
  std::size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    auto lo = static_cast<unsigned char>(b[little ? i : i + 1]);
    auto hi = static_cast<unsigned char>(b[little ? i + 1 : i]);
    char16_t u = static_cast<char16_t>(hi << 8 | lo);
    if (lead) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (u - 0xDC00));
        lead.reset();
        continue;
      }
      // The held unit has no partner and becomes U+FFFD; the current unit is then judged on its
      // own below, so it is not lost.
      append_utf8(out, 0xFFFD);
      lead.reset();
    }
    if (u >= 0xD800 && u <= 0xDBFF) lead = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) append_utf8(out, 0xFFFD);
    else append_utf8(out, u);
  }
  // A pending high surrogate, an odd last byte or both together add a single U+FFFD.
  if (lead || i < b.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::string decode_windows1252(std::string_view b) {
  static constexpr char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Outside 0x80 to 0x9F the byte value is the code point: 0xE9 becomes U+00E9, written C3 A9.
  // Within that range 0x93 takes entry 19, U+201C.
  for (unsigned char c : b) append_utf8(out, (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c);
  return out;
}

std::string decode_icu(const std::string& name, std::string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err)) return encoding::lossy_utf8(b);
  // If the output does not fit, ICU sets a failure code and the body falls back to lossy UTF-8
  // below.
  std::vector<UChar> units(b.size() * 2 + 16);
  int32_t n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), b.data(),
                            static_cast<int32_t>(b.size()), &err);
  ucnv_close(conv);
  if (U_FAILURE(err)) return encoding::lossy_utf8(b);
  // ICU writes units in host byte order, and they are read back low byte first, which matches a
  // little-endian host. The count n is in units, hence the doubling.
  std::string le(reinterpret_cast<const char*>(units.data()), static_cast<std::size_t>(n) * 2);
  return decode_utf16(le, true);
}

}  // namespace

std::string decode_reply_text(std::optional<std::string_view> content_type, std::string&& body) {
  std::string icu_name;
  // icu_name is discarded here; the other overload resolves the label again when it has to decode.
  const bool utf8_label =
      !content_type || !charset_param(*content_type) ||
      resolve_label(encoding::ascii_lower(trim(*charset_param(*content_type))), icu_name) == Charset::Utf8;
  // A marked body cannot be returned as it stands, because the mark has to be stripped or selects
  // UTF-16.
  const bool marked = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
  if (utf8_label && !marked && encoding::is_utf8(body)) return std::move(body);
  // The explicit string_view selects the other overload rather than this one again.
  return decode_reply_text(content_type, std::string_view(body));
}

std::string decode_reply_text(std::optional<std::string_view> content_type, std::string_view body) {
  std::string icu_name;
  Charset cs = Charset::Utf8;
  if (content_type) {
    if (auto label = charset_param(*content_type)) cs = resolve_label(encoding::ascii_lower(trim(*label)), icu_name);
  }
  // The mark is checked after the label so that it wins: FF FE 41 00 decodes to "A" even under
  // charset=utf-8. The mark itself is removed from the text.
  if (body.starts_with("\xEF\xBB\xBF")) {
    cs = Charset::Utf8;
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    cs = Charset::Utf16Le;
    body.remove_prefix(2);
  } else if (body.starts_with("\xFE\xFF")) {
    cs = Charset::Utf16Be;
    body.remove_prefix(2);
  }
  switch (cs) {
    case Charset::Utf8:
      return encoding::lossy_utf8(body);
    case Charset::Utf16Le:
      return decode_utf16(body, true);
    case Charset::Utf16Be:
      return decode_utf16(body, false);
    case Charset::Windows1252:
      return decode_windows1252(body);
    case Charset::Other:
      return decode_icu(icu_name, body);
  }
  return encoding::lossy_utf8(body);
}

}  // namespace tessary::pinned_http
