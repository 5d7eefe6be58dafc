#pragma once
// Reading a command's arguments from the page's JSON text.
//
// ArgMap splits the top-level object into key -> raw value text without building a tree, so a
// large argument (the status inputs) can go to its own reader as text. ArgReader reads the
// arguments in the command's order and stops at the first that cannot be read:
//
//   ArgReader r("save_secret", args);
//   std::string account, value;
//   r.str("account", account).str("value", value);
//   if (!r) return r.rejection();   // "invalid argument `value` for command `save_secret`: ..."
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jsonio.hpp"
#include "request.hpp"

namespace tessary::desktop {

class Channel;
class ShellContext;

class ArgMap {
 public:
  // Keys of a top-level JSON object with the raw text of their values (a key given twice keeps
  // its later value). Text that is not an object gives an empty map.
  static ArgMap parse(std::string text);

  // The raw JSON text of a key's value, none when absent.
  std::optional<std::string_view> raw(std::string_view key) const;
  // Readable bytes after a raw value in the held text, its spare capacity included: with
  // json::kReadAhead of them a forward reader reads the value in place (the shell makes that room).
  std::size_t room_after(std::string_view raw) const;

  // Lets go of the text once every argument is read: a large request need not outlive its reading.
  // Every key is absent after it.
  void release();

  // The held text itself, for a command that writes its answer into the memory the request
  // already fills once every argument is read (no key may be read after that); none when shared.
  std::string* reusable_text();

 private:
  std::shared_ptr<std::string> text_;
  std::map<std::string, std::string_view, std::less<>> values_;
};

// The raw JSON text of each top-level member of an object (none when the text is no object).
std::optional<std::map<std::string, std::string_view, std::less<>>> split_object(std::string_view text);

// The reason a path argument holding a NUL is refused.
inline constexpr std::string_view kNulInPath = "a path may not hold a NUL character";

// Whether any text of the value, a member name included, holds a NUL.
bool holds_nul(const json::Value& v);

class ArgReader {
 public:
  ArgReader(std::string_view command, const ArgMap& args) : command_(command), args_(args) {}

  explicit operator bool() const { return !error_; }
  // The shell's rejection for the first argument that could not be read.
  Answer rejection() const;
  const std::optional<std::string>& error() const { return error_; }

  // Required: a missing key or another kind (null included) fails.
  ArgReader& str(std::string_view key, std::string& out);
  ArgReader& boolean(std::string_view key, bool& out);
  // Admit null: an absent key or null is none.
  ArgReader& opt_str(std::string_view key, std::optional<std::string>& out);
  ArgReader& opt_bool(std::string_view key, std::optional<bool>& out);
  ArgReader& opt_bytes(std::string_view key, std::optional<std::string>& out);  // array of 0..255
  ArgReader& string_map(std::string_view key, std::map<std::string, std::string>& out);
  // {"channel": id} of a channel the shell knows.
  ArgReader& channel(std::string_view key, ShellContext& shell, std::shared_ptr<Channel>& out);
  // The raw text of a required value of any kind but null (read later by its own reader).
  ArgReader& raw(std::string_view key, std::string_view& out);

  // A record argument, read by the record's reader (object or array of its fields).
  template <json::Record T>
  ArgReader& record(std::string_view key, T& out) {
    auto v = value(key, true);
    if (!v) return *this;
    auto rec = T::from_json(**v);
    if (!rec) return fail(key, rec.error());
    out = std::move(*rec);
    return *this;
  }
  // A record argument whose texts name files (folders, paths, names, URLs): one holding a NUL
  // is refused, since the system would end the name there and act on another file.
  template <json::Record T>
  ArgReader& path_record(std::string_view key, T& out) {
    auto v = value(key, true);
    if (!v) return *this;
    if (holds_nul(**v)) return fail(key, std::string(kNulInPath));
    auto rec = T::from_json(**v);
    if (!rec) return fail(key, rec.error());
    out = std::move(*rec);
    return *this;
  }
  template <json::Record T>
  ArgReader& opt_record(std::string_view key, std::optional<T>& out) {
    auto v = value(key, false);
    if (!v || !*v || (*v)->is_null()) return *this;
    auto rec = T::from_json(**v);
    if (!rec) return fail(key, rec.error());
    out = std::move(*rec);
    return *this;
  }

 private:
  // The parsed value; nullopt after a failure, an empty optional when absent and not required.
  std::optional<std::optional<json::Value>> value(std::string_view key, bool required);
  ArgReader& fail(std::string_view key, std::string reason);

  std::string command_;
  const ArgMap& args_;
  std::optional<std::string> error_;
};

}  // namespace tessary::desktop
