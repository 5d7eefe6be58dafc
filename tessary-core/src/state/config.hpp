#pragma once
// The configuration directory and the state files in it.
//
// Every state file is one JSON object whose first key is `formatVersion`. Reading parses the whole
// file into a generic value, refuses a version above 1 ("{label} was written by a newer Tessary
// (format {n}); update this program."), then reads the record (object, or array of its fields).
// Writing is pretty-printed and replaces the file atomically (state_store::write_atomic).
// Nothing is cached between calls: each load reads the file again, each save replaces it whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/content_hash.hpp"
#include "base/jsonio.hpp"

namespace tessary::config {

// ---- the directory --------------------------------------------------------------------------

class TessaryDirs {
 public:
  explicit TessaryDirs(std::filesystem::path path) : path_(std::move(path)) {}

  // TESSARY_CONFIG_DIR when set, non-empty and valid UTF-8; else $XDG_CONFIG_HOME (when absolute)
  // or $HOME/.config (HOME from the user database when unset or empty), joined with "Tessary".
  // Creates the directory when missing (0700 for the last level this call creates).
  static std::expected<TessaryDirs, std::string> resolve();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The user's home folder: HOME when set and not empty, else the user database.
std::optional<std::filesystem::path> home_dir();

// The desktop application's identifier: the name of its cache folder and of the web view's data
// folders.
inline constexpr std::string_view APP_IDENTIFIER = "com.tessary.desktop";

// The application's cache directory: $XDG_CACHE_HOME (when absolute) or $HOME/.cache, joined with
// the application's identifier. Not created here.
std::expected<std::filesystem::path, std::string> app_cache_dir();

// ---- versioned read and pretty write ----------------------------------------------------------

// The format-version check on a parsed document: the refusal text, or nothing.
std::optional<std::string> newer_format_error(const json::Value& doc, std::string_view label);

// Reads and parses a state file and applies the version check. Absent when the file is missing.
std::expected<std::optional<json::Value>, std::string> read_versioned_value(const std::filesystem::path& path,
                                                                             std::string_view label);

template <json::Record T>
std::expected<std::optional<T>, std::string> read_versioned(const std::filesystem::path& path,
                                                            std::string_view label) {
  auto doc = read_versioned_value(path, label);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!*doc) return std::optional<T>{};
  auto rec = T::from_json(**doc);
  if (!rec) return std::unexpected(std::move(rec.error()));
  return std::optional<T>(std::move(*rec));
}

struct WriteMode {
  bool owner_only = false;  // session.json
  bool sync = false;        // files whose loss after a crash is harmful
};

// Writes the ordered value pretty-printed through the atomic replacement.
std::expected<void, std::string> write_json(const std::filesystem::path& path, const json::Ordered& value,
                                            WriteMode mode = {});

// ---- trust records ------------------------------------------------------------------------

struct PinsFile {
  std::uint32_t format_version = 1;
  std::map<std::string, std::string> pins;  // server key -> fingerprint, byte order

  static std::expected<PinsFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
};

class PinStore {
 public:
  explicit PinStore(const TessaryDirs& dirs) : dirs_(dirs) {}
  std::expected<std::map<std::string, std::string>, std::string> load() const;
  std::expected<std::map<std::string, std::string>, std::string> all() const { return load(); }
  std::expected<std::optional<std::string>, std::string> get(std::string_view server_key) const;
  std::expected<void, std::string> set(std::string_view server_key, std::string_view fingerprint) const;
  std::expected<void, std::string> remove(std::string_view server_key) const;

 private:
  std::filesystem::path file() const { return dirs_.file("pins.json"); }
  const TessaryDirs& dirs_;
};

struct CaHostFile {
  std::uint32_t format_version = 0;
  std::string origin;
  std::string source;
  std::string fingerprint;

  static std::expected<CaHostFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
};

struct CaHostEntry {
  std::string origin;
  std::optional<std::string> fingerprint;
  bool automatic = false;
  bool operator==(const CaHostEntry&) const = default;
};

class CaHostStore {
 public:
  explicit CaHostStore(const TessaryDirs& dirs) : dirs_(dirs) {}
  std::filesystem::path path(std::string_view origin) const;
  std::expected<std::optional<CaHostEntry>, std::string> entry(std::string_view origin) const;
  std::expected<void, std::string> enroll(std::string_view origin) const;
  std::expected<void, std::string> enroll_auto(std::string_view origin, std::string_view fingerprint) const;
  std::expected<void, std::string> forget(std::string_view origin) const;
  std::expected<std::vector<std::string>, std::string> all() const;
  std::expected<std::vector<std::string>, std::string> forget_all_auto() const;

 private:
  const TessaryDirs& dirs_;
};

struct TrustPolicyFile {
  std::uint32_t format_version = 0;
  bool ca_disabled = false;

  static std::expected<TrustPolicyFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
};

class TrustPolicy {
 public:
  explicit TrustPolicy(const TessaryDirs& dirs) : dirs_(dirs) {}
  // Never fails. Missing file: false (CA trust on). A file that exists but cannot be read, parsed
  // or is of a newer format: true (fail closed).
  bool ca_disabled() const;
  // The same read with its error, for callers that report it ("failed to read trust policy: {}").
  // Missing file: false.
  std::expected<bool, std::string> ca_disabled_checked() const;
  // Switches CA trust; switching it off removes the automatic enrolments and evicts their HTTP
  // clients. Returns the number of enrolments removed.
  std::expected<std::uint64_t, std::string> set_ca_disabled(bool disabled) const;

 private:
  const TessaryDirs& dirs_;
};

// ---- session cache and device identity --------------------------------------------------------

struct SessionCache {
  std::uint32_t format_version = 1;
  std::string host;
  std::string username;
  std::string token;

  static std::expected<SessionCache, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;

  static std::expected<std::optional<SessionCache>, std::string> load(const TessaryDirs& dirs);
  // Owner-only (0600), synced.
  std::expected<void, std::string> save(const TessaryDirs& dirs) const;
  static std::expected<void, std::string> clear(const TessaryDirs& dirs);
  bool operator==(const SessionCache&) const = default;
};

struct DeviceFile {
  std::uint32_t format_version = 1;
  std::string device_id;
  std::string device_name;

  static std::expected<DeviceFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
};

struct DeviceIdentity {
  std::string device_id;
  std::string device_name;

  // The stored identity; when none is stored, makes one from the fallbacks (or a new UUID and the
  // machine's name) and stores it. An existing device.json is never rewritten.
  static std::expected<DeviceIdentity, std::string> load_or_create(const TessaryDirs& dirs,
                                                                   std::optional<std::string> fallback_id = {},
                                                                   std::optional<std::string> fallback_name = {});
  bool operator==(const DeviceIdentity&) const = default;
};

// ---- workspace registry ---------------------------------------------------------------------

struct WorkspaceEntry {
  std::string name;
  std::string folder;

  static std::expected<WorkspaceEntry, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
  bool operator==(const WorkspaceEntry&) const = default;
};

struct WorkspacesFile {
  std::uint32_t format_version = 1;
  std::optional<std::string> active_project;
  std::map<std::string, WorkspaceEntry> workspaces;  // project id -> entry, byte order

  static std::expected<WorkspacesFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
  std::string to_compact() const;

  static std::expected<WorkspacesFile, std::string> load(const TessaryDirs& dirs);
  std::expected<void, std::string> save(const TessaryDirs& dirs) const;
};

// ---- client-state records -------------------------------------------------------------------

struct Changelist {
  std::set<std::string> add;
  std::set<std::string> del;
  std::set<std::string> del_folders;
  bool operator==(const Changelist&) const = default;
};

// Workspace-relative path -> content hash last synchronised with the server (or none).
using SyncedManifest = std::map<std::string, std::optional<ContentHash>>;

std::expected<Changelist, std::string> load_changelist(const TessaryDirs& dirs, std::string_view scope);
std::expected<void, std::string> save_changelist(const TessaryDirs& dirs, std::string_view scope,
                                                 const Changelist& changelist);
std::expected<SyncedManifest, std::string> load_manifest(const TessaryDirs& dirs, std::string_view scope);
std::expected<void, std::string> save_manifest(const TessaryDirs& dirs, std::string_view scope,
                                               const SyncedManifest& manifest);
// The manifest's file and its text as save_manifest writes them, for a caller that writes the
// text ahead of the moment it may take effect (state_store::prepare_replacement; the replacement
// is made under state_store::lock_path of the file).
std::filesystem::path manifest_file(const TessaryDirs& dirs, std::string_view scope);
std::string manifest_text(const SyncedManifest& manifest);

}  // namespace tessary::config
