/*
 * Keeps the program's client-side state as small JSON files in one per-user folder, which
 * TessaryDirs::resolve finds and creates first. Reads return an error for a file that can't be
 * used and an empty result for one that isn't there, so a first run needs no set-up. Writes build
 * the whole document in memory and hand it to state_store::write_atomic. Updates that read a file,
 * change it and write it back hold that file's lock throughout. The sync manifest is the exception
 * in format: it has its own text writer and two fast readers ahead of the generic parser.
 */
#include "state/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/json_forward.hpp"
#include "base/json_plain.hpp"
#include "base/syserr.hpp"
#include "state/crypto.hpp"
#include "state/device_name.hpp"
#include "state/state_store.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::config {
namespace {

// Tells an unset variable (none) from one set to nothing (an empty string); callers decide whether
// the empty one counts.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A file that is already gone counts as removed, so forgetting or clearing twice succeeds.
std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  return {};
}

// Creates `dir` and its missing parents; the levels this call creates are owner-only when
// `private_leaf` asks for it on the last one.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, bool private_leaf) {
  // A folder that already exists is accepted as it is, and its permissions are not changed.
  // Otherwise the call recurses upwards first. With only /home/u present, /home/u/.config/Tessary
  // makes .config first and then Tessary. Parents are passed false, so only the last level gets
  // 0700; the others get 0777 less the process umask.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent and a bare relative name has none; these two tests end the
  // recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dirs(dir.parent_path(), false); !r) return r;
  }
  if (::mkdir(dir.c_str(), private_leaf ? 0700 : 0777) != 0) {
    // EEXIST is expected when another process makes the same folder between the check above and
    // this call.
    if (errno != EEXIST) return std::unexpected(last_os_error());
    // Something else holds the name (a file, a link to one): every read there would look empty.
    if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  }
  return {};
}

}  // namespace

// ---- the directory --------------------------------------------------------------------------

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME is skipped like an unset one, and the account database is asked instead. None
  // comes back only when both give nothing.
  if (auto home = env_text("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  const struct passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// Returns the folder only once it exists, so the stores built on it can write straight away. The
// override is taken as the complete path, while the default locations get "Tessary" appended:
// XDG_CONFIG_HOME=/x gives /x/Tessary, and without it HOME=/home/u gives /home/u/.config/Tessary.
// An override that isn't valid UTF-8 is passed over in favour of the defaults.
std::expected<TessaryDirs, std::string> TessaryDirs::resolve() {
  std::filesystem::path dir;
  // An empty value counts as unset: state files resolved against the working directory would land
  // in whatever folder the program runs from, often a workspace.
  if (auto v = env_text("TESSARY_CONFIG_DIR"); v && !v->empty() && encoding::is_utf8(*v)) {
    dir = *v;
  } else {
    std::filesystem::path base;
    // A relative value is ignored, and so is an empty one, since an empty path is not absolute.
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
      base = *xdg;
    } else if (auto home = home_dir()) {
      base = *home / ".config";
    } else {
      return std::unexpected("could not determine the OS config directory");
    }
    dir = base / "Tessary";
  }
  if (auto r = create_dirs(dir, true); !r) return std::unexpected(r.error());
  return TessaryDirs(dir);
}

// Only works out the path; unlike TessaryDirs::resolve it creates nothing.
std::expected<std::filesystem::path, std::string> app_cache_dir() {
  if (auto xdg = env_text("XDG_CACHE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / APP_IDENTIFIER;
  }
  if (auto home = home_dir()) return *home / ".cache" / APP_IDENTIFIER;
  return std::unexpected("could not determine the OS cache directory");
}

// ---- versioned read and pretty write ----------------------------------------------------------

std::optional<std::string> newer_format_error(const json::Value& doc, std::string_view label) {
  // A document that isn't an object has no version to judge. It passes here, and its shape is left
  // to the code that reads the fields.
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("formatVersion");
  // Only a non-negative integer without fraction or exponent that fits 64 bits is tested.
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto version = it->get<std::uint64_t>();
  // Versions 0 and 1 pass; 2 is the first to be refused. A change of format that this code can
  // read has to raise this limit as well as the number the writers store.
  if (version <= 1) return std::nullopt;
  return fmt::format("{} was written by a newer Tessary (format {}); update this program.", label, version);
}

// Has three outcomes: an error, an empty optional when there is no file, or the parsed document.
// Callers must test both layers, because taking "no file" for an error would break a first run,
// and taking an error for "no file" would let a later save overwrite data that was merely
// unreadable.
std::expected<std::optional<json::Value>, std::string> read_versioned_value(const std::filesystem::path& path,
                                                                             std::string_view label) {
  auto text = state_store::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<json::Value>{};
  if (!encoding::is_utf8(**text)) return std::unexpected("stream did not contain valid UTF-8");
  auto doc = json::parse(**text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Judged before the document is handed out, so a newer layout is answered with the request to
  // update rather than with a complaint about some field.
  if (auto refusal = newer_format_error(*doc, label)) return std::unexpected(std::move(*refusal));
  return std::optional<json::Value>(std::move(*doc));
}

std::expected<void, std::string> write_json(const std::filesystem::path& path, const json::Ordered& value,
                                            WriteMode mode) {
  // Only these two options can be chosen through WriteMode; a write that needs others has to call
  // write_atomic itself, as DeviceIdentity::load_or_create does.
  state_store::WriteOptions options;
  options.owner_only = mode.owner_only;
  options.sync = mode.sync;
  return state_store::write_atomic(path, json::pretty(value), options);
}

// ---- pins -------------------------------------------------------------------------------------

std::expected<PinsFile, std::string> PinsFile::from_json(const json::Value& v) {
  PinsFile r;
  // In the from_json functions here the number given to Fields equals the count of fields read
  // from it, so adding a field means changing both. The reads are chained and their outcome is
  // asked for once, through done(); the record must not be used before that.
  json::Fields f(v, "PinsFile", 2);
  f.req("formatVersion", r.format_version).req("pins", r.pins);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered PinsFile::to_json() const {
  json::Ordered pins_obj = json::Ordered::object();
  for (const auto& [k, v] : pins) pins_obj[k] = v;
  return json::Ordered{{"formatVersion", format_version}, {"pins", std::move(pins_obj)}};
}

std::expected<std::map<std::string, std::string>, std::string> PinStore::load() const {
  auto r = read_versioned<PinsFile>(file(), "pins.json");
  if (!r) return std::unexpected(std::move(r.error()));
  // No file yet means no pins; a file that can't be read stays an error.
  if (!*r) return std::map<std::string, std::string>{};
  return std::move((*r)->pins);
}

std::expected<std::optional<std::string>, std::string> PinStore::get(std::string_view server_key) const {
  auto pins = load();
  if (!pins) return std::unexpected(std::move(pins.error()));
  const auto it = pins->find(std::string(server_key));
  // An unknown server is a successful answer holding none, so the caller can tell "not pinned"
  // from "pins could not be read".
  if (it == pins->end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> PinStore::set(std::string_view server_key, std::string_view fingerprint) const {
  // Held until the function returns, so it covers the read, the change and the write. Without it
  // two calls at once could both start from the old map, and the later write would drop the
  // other's pin.
  auto lock = state_store::lock_path(file());
  auto pins = load();
  // Leaving here keeps a damaged or newer pins.json as it is; going on with an empty map would
  // replace it with a file holding this one pin.
  if (!pins) return std::unexpected(std::move(pins.error()));
  (*pins)[std::string(server_key)] = std::string(fingerprint);
  return write_json(file(), PinsFile{1, std::move(*pins)}.to_json(), {.sync = true});
}

std::expected<void, std::string> PinStore::remove(std::string_view server_key) const {
  auto lock = state_store::lock_path(file());
  auto pins = load();
  if (!pins) return std::unexpected(std::move(pins.error()));
  // Erasing an unknown key does nothing, but the file is written all the same, even when there was
  // none before.
  pins->erase(std::string(server_key));
  return write_json(file(), PinsFile{1, std::move(*pins)}.to_json(), {.sync = true});
}

// ---- certificate-authority enrolments -----------------------------------------------------------

std::expected<CaHostFile, std::string> CaHostFile::from_json(const json::Value& v) {
  CaHostFile r;
  json::Fields f(v, "CaHostFile", 4);
  f.opt("formatVersion", r.format_version).opt("origin", r.origin).opt("source", r.source).opt("fingerprint",
                                                                                              r.fingerprint);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered CaHostFile::to_json() const {
  return json::Ordered{
      {"formatVersion", format_version}, {"origin", origin}, {"source", source}, {"fingerprint", fingerprint}};
}

std::filesystem::path CaHostStore::path(std::string_view origin) const {
  return dirs_.path() / "ca-hosts" / (crypto::sha256_hex(origin) + ".json");
}

std::expected<std::optional<CaHostEntry>, std::string> CaHostStore::entry(std::string_view origin) const {
  auto r = read_versioned<CaHostFile>(path(origin), "ca-hosts entry");
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return std::optional<CaHostEntry>{};
  const CaHostFile& f = **r;
  CaHostEntry e;
  e.origin = f.origin;
  // An empty text in the file stands for "no fingerprint", which is what enroll writes.
  if (!f.fingerprint.empty()) e.fingerprint = f.fingerprint;
  // Only the exact word "auto" makes an entry automatic. Any other source, an empty one included,
  // is treated as explicit and so survives forget_all_auto.
  e.automatic = f.source == "auto";
  return std::optional<CaHostEntry>(std::move(e));
}

// Uses the same file as enroll_auto, so enrolling an origin that was added automatically turns it
// into an explicit entry that forget_all_auto will keep.
std::expected<void, std::string> CaHostStore::enroll(std::string_view origin) const {
  return write_json(path(origin), CaHostFile{1, std::string(origin), "explicit", ""}.to_json());
}

std::expected<void, std::string> CaHostStore::enroll_auto(std::string_view origin,
                                                          std::string_view fingerprint) const {
  // An existing entry is replaced without being looked at, so for an explicitly enrolled origin
  // this call makes the entry automatic.
  return write_json(path(origin), CaHostFile{1, std::string(origin), "auto", std::string(fingerprint)}.to_json());
}

std::expected<void, std::string> CaHostStore::forget(std::string_view origin) const {
  return remove_file(path(origin));
}

std::expected<std::vector<std::string>, std::string> CaHostStore::all() const {
  const auto folder = dirs_.path() / "ca-hosts";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // The folder is missing until something has been enrolled, so that case is an empty list and
    // not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return std::unexpected(os_error(ec.value()));
  }
  std::vector<std::string> origins;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error(ec.value()));
    const auto& p = it->path();
    if (p.extension() != ".json") continue;
    auto r = read_versioned<CaHostFile>(p, "ca-hosts entry");
    // One unreadable entry fails the whole listing. forget_all_auto and
    // TrustPolicy::set_ca_disabled(true) depend on this list and fail with it, rather than passing
    // over an entry they could not judge.
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) continue;  // vanished since the listing
    origins.push_back(std::move((*r)->origin));
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own check can run. This test reports the failure; without it a partial list would look
  // complete.
  if (ec) return std::unexpected(os_error(ec.value()));
  // Folder order is unspecified; sorting gives callers a stable list.
  std::sort(origins.begin(), origins.end());
  return origins;
}

// Returns the origins actually removed. It stops at the first failure, and entries deleted before
// that point stay deleted although the caller gets only the error.
std::expected<std::vector<std::string>, std::string> CaHostStore::forget_all_auto() const {
  auto origins = all();
  if (!origins) return std::unexpected(std::move(origins.error()));
  std::vector<std::string> removed;
  for (const auto& origin : *origins) {
    auto e = entry(origin);
    if (!e) return std::unexpected(std::move(e.error()));
    // Each entry is read again by its origin, so one that has vanished since the listing is
    // skipped along with the explicit ones.
    if (!*e || !(*e)->automatic) continue;
    if (auto f = forget(origin); !f) return std::unexpected(std::move(f.error()));
    removed.push_back(origin);
  }
  return removed;
}

// ---- trust policy -----------------------------------------------------------------------------

std::expected<TrustPolicyFile, std::string> TrustPolicyFile::from_json(const json::Value& v) {
  TrustPolicyFile r;
  json::Fields f(v, "TrustPolicyFile", 2);
  f.opt("formatVersion", r.format_version).opt("caDisabled", r.ca_disabled);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered TrustPolicyFile::to_json() const {
  return json::Ordered{{"formatVersion", format_version}, {"caDisabled", ca_disabled}};
}

std::expected<bool, std::string> TrustPolicy::ca_disabled_checked() const {
  auto r = read_versioned<TrustPolicyFile>(dirs_.file("trust-policy.json"), "trust policy");
  if (!r) return std::unexpected(std::move(r.error()));
  // Without a policy file the answer is false: certificate authorities are allowed until someone
  // turns them off.
  return *r ? (*r)->ca_disabled : false;
}

bool TrustPolicy::ca_disabled() const {
  // A policy we cannot read may have said "off": trusting public CAs then would widen trust.
  auto r = ca_disabled_checked();
  return r ? *r : true;
}

// Returns how many automatic enrolments were removed. Turning the policy off again (false) removes
// nothing, returns 0 and does not bring back enrolments dropped earlier.
std::expected<std::uint64_t, std::string> TrustPolicy::set_ca_disabled(bool disabled) const {
  std::uint64_t removed = 0;
  if (disabled) {
    auto origins = CaHostStore(dirs_).forget_all_auto();
    // Leaves before the policy file is written, so a saved "disabled" means the automatic
    // enrolments found were removed first.
    if (!origins) return std::unexpected(std::move(origins.error()));
    for (const auto& origin : *origins) pinned_http::evict_origin(origin);
    removed = origins->size();
  }
  auto w = write_json(dirs_.file("trust-policy.json"), TrustPolicyFile{1, disabled}.to_json());
  if (!w) return std::unexpected(std::move(w.error()));
  return removed;
}

// ---- session cache and device identity --------------------------------------------------------

std::expected<SessionCache, std::string> SessionCache::from_json(const json::Value& v) {
  SessionCache r;
  json::Fields f(v, "SessionCache", 4);
  f.req("formatVersion", r.format_version).req("host", r.host).req("username", r.username).req("token", r.token);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered SessionCache::to_json() const {
  return json::Ordered{{"formatVersion", format_version}, {"host", host}, {"username", username}, {"token", token}};
}

std::expected<std::optional<SessionCache>, std::string> SessionCache::load(const TessaryDirs& dirs) {
  return read_versioned<SessionCache>(dirs.file("session.json"), "session.json");
}

std::expected<void, std::string> SessionCache::save(const TessaryDirs& dirs) const {
  // The file holds the session token, hence owner-only access, which the other files written here
  // through write_json don't ask for.
  return write_json(dirs.file("session.json"), to_json(), {.owner_only = true, .sync = true});
}

std::expected<void, std::string> SessionCache::clear(const TessaryDirs& dirs) {
  // Temporaries a crashed save left behind hold the token too; none may outlive the sign-out.
  state_store::remove_temporaries(dirs.file("session.json"), std::chrono::seconds(0));
  return remove_file(dirs.file("session.json"));
}

std::expected<DeviceFile, std::string> DeviceFile::from_json(const json::Value& v) {
  DeviceFile r;
  json::Fields f(v, "DeviceFile", 3);
  f.req("formatVersion", r.format_version).req("deviceId", r.device_id).req("deviceName", r.device_name);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered DeviceFile::to_json() const {
  return json::Ordered{{"formatVersion", format_version}, {"deviceId", device_id}, {"deviceName", device_name}};
}

std::expected<DeviceIdentity, std::string> DeviceIdentity::load_or_create(const TessaryDirs& dirs,
                                                                          std::optional<std::string> fallback_id,
                                                                          std::optional<std::string> fallback_name) {
  const auto path = dirs.file("device.json");
  // Calls at the same time agree on one identity: one creates it under the file's lock, and the
  // creation never replaces a file another process made first; the file read back is the answer.
  auto lock = state_store::lock_path(path);
  // The two layers mean different things: none says there is no file, while an error says there is
  // one that can't be used. The error ends load_or_create as well, so a damaged device.json is
  // reported and not replaced by a new identity.
  const auto read_back = [&]() -> std::optional<std::expected<DeviceIdentity, std::string>> {
    auto stored = read_versioned<DeviceFile>(path, "device.json");
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::nullopt;
    return DeviceIdentity{std::move((*stored)->device_id), std::move((*stored)->device_name)};
  };
  if (auto existing = read_back()) return std::move(*existing);

  DeviceIdentity made;
  // The fallbacks count only when no file exists; a stored identity wins over both.
  if (fallback_id) {
    made.device_id = std::move(*fallback_id);
  } else {
    auto id = crypto::uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    made.device_id = std::move(*id);
  }
  made.device_name = fallback_name ? std::move(*fallback_name) : config::get_device_name();
  // An empty device.json after a crash would refuse every later sign-in: sync file and folder.
  state_store::WriteOptions options{.sync = true, .sync_folder = true, .keep_existing = true};
  auto w = state_store::write_atomic(path, json::pretty(DeviceFile{1, made.device_id, made.device_name}.to_json()),
                                     options);
  if (!w) return std::unexpected(std::move(w.error()));
  // The write keeps a file that is already there, so the values in `made` may not be the ones on
  // disk; returning them could give two processes different ids.
  if (auto stored = read_back()) return std::move(*stored);
  return std::unexpected(fmt::format("{} vanished as it was created", path.string()));
}

// ---- workspace registry ---------------------------------------------------------------------

std::expected<WorkspaceEntry, std::string> WorkspaceEntry::from_json(const json::Value& v) {
  WorkspaceEntry r;
  json::Fields f(v, "WorkspaceEntry", 2);
  f.req("name", r.name).req("folder", r.folder);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered WorkspaceEntry::to_json() const { return json::Ordered{{"name", name}, {"folder", folder}}; }

std::expected<WorkspacesFile, std::string> WorkspacesFile::from_json(const json::Value& v) {
  WorkspacesFile r;
  json::Fields f(v, "WorkspacesFile", 3);
  f.req("formatVersion", r.format_version).opt("activeProject", r.active_project).req("workspaces", r.workspaces);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered WorkspacesFile::to_json() const {
  json::Ordered ws = json::Ordered::object();
  for (const auto& [id, e] : workspaces) ws[id] = e.to_json();
  // Having no active project is written as an explicit null, so the key is present in either case.
  json::Ordered active = active_project ? json::Ordered(*active_project) : json::Ordered(nullptr);
  return json::Ordered{{"formatVersion", format_version}, {"activeProject", std::move(active)}, {"workspaces", std::move(ws)}};
}

std::string WorkspacesFile::to_compact() const { return json::compact(to_json()); }

std::expected<WorkspacesFile, std::string> WorkspacesFile::load(const TessaryDirs& dirs) {
  auto r = read_versioned<WorkspacesFile>(dirs.file("workspaces.json"), "workspaces.json");
  if (!r) return std::unexpected(std::move(r.error()));
  // No registry file yet gives a default-constructed registry.
  if (!*r) return WorkspacesFile{};
  return std::move(**r);
}

std::expected<void, std::string> WorkspacesFile::save(const TessaryDirs& dirs) const {
  // The file is replaced as a whole: a workspace missing from this object is missing from the file
  // afterwards.
  return write_json(dirs.file("workspaces.json"), to_json());
}

// ---- client-state records -------------------------------------------------------------------

namespace {

// Used for reading only. save_changelist builds the same document by hand, so the field names here
// and there must change together.
struct ChangelistFile {
  std::uint32_t format_version = 1;
  Changelist list;

  static std::expected<ChangelistFile, std::string> from_json(const json::Value& v) {
    ChangelistFile r;
    json::Fields f(v, "ChangelistFile", 4, /*allow_array=*/false);
    f.req("formatVersion", r.format_version)
        .req("add", r.list.add)
        .req("del", r.list.del)
        .req("delFolders", r.list.del_folders);
    if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
    return r;
  }
};

json::Ordered string_array(const std::set<std::string>& items) {
  // Starting from an array makes an empty set come out as [] and not null. Items follow the set's
  // order, without duplicates.
  json::Ordered a = json::Ordered::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// The manifest file read in one forward pass: an object of texts and nulls, each path once. None
// when anything else is there, for the generic reader to judge and word.
std::optional<SyncedManifest> read_manifest_forward(std::string& text) {
  namespace od = json::od;
  SyncedManifest manifest;
  // The callback returns false to give up the fast pass. The entries gathered so far are then
  // dropped as a whole, so a partly read manifest never reaches the caller.
  const bool plain = json::for_each_member(text, [&](std::string_view path, od::value& value, od::json_type kind) {
    std::optional<ContentHash> hash;
    if (kind == od::json_type::string) {
      std::string_view hex;
      if (!json::string_text(value, hex)) return false;
      hash.emplace(hex);
    } else if (bool null = false; kind != od::json_type::null || value.is_null().get(null) || !null) {
      return false;  // (a damaged "null" is an error result, not an exception)
    }
    // Written in path order, so each entry goes at the end; a path given twice is the reader's.
    const std::size_t before = manifest.size();
    manifest.emplace_hint(manifest.end(), path, std::move(hash));
    // An insertion that leaves the size unchanged means the path was already there. After "a" and
    // "b" the size is 2; a second "b" leaves it at 2, and the pass is given up.
    return manifest.size() != before;
  });
  if (!plain) return std::nullopt;
  return manifest;
}

// The manifest file as save_manifest writes it, read a block at a time; none for anything else.
std::optional<SyncedManifest> read_manifest_plain(const std::filesystem::path& file) {
  SyncedManifest manifest;
  const bool plain = json::read_plain_object(file, true, [&](std::string_view path, std::optional<std::string_view> hash) {
    const std::size_t before = manifest.size();
    manifest.emplace_hint(manifest.end(), path, hash ? std::optional<ContentHash>(std::in_place, *hash) : std::nullopt);
    return manifest.size() != before;  // a path given twice is the reader's
  });
  if (!plain) return std::nullopt;
  return manifest;
}

// The prefixes keep the two records of one scope apart: "p1" gives "changelist::p1" and
// "synced::p1". The state file's path is derived from this key, so changing a prefix would leave
// saved records unfound.
std::string changelist_key(std::string_view scope) { return fmt::format("changelist::{}", scope); }
std::string manifest_key(std::string_view scope) { return fmt::format("synced::{}", scope); }

}  // namespace

std::expected<Changelist, std::string> load_changelist(const TessaryDirs& dirs, std::string_view scope) {
  auto r = read_versioned<ChangelistFile>(state_store::state_file_path(dirs, changelist_key(scope)), "changelist");
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return Changelist{};
  return std::move((*r)->list);
}

std::expected<void, std::string> save_changelist(const TessaryDirs& dirs, std::string_view scope,
                                                 const Changelist& changelist) {
  json::Ordered doc{{"formatVersion", 1},
                    {"add", string_array(changelist.add)},
                    {"del", string_array(changelist.del)},
                    {"delFolders", string_array(changelist.del_folders)}};
  // The desktop page saves the same record: one writer of it at a time in this process.
  const auto path = state_store::state_file_path(dirs, changelist_key(scope));
  auto lock = state_store::lock_path(path);
  return write_json(path, doc);
}

// Tries three readers, fastest first: the block reader on the file, the forward pass over its
// text, then the generic parser. The first two either accept the whole file or return none, so
// only the steps after them report errors. A missing file also yields none at first and is
// recognised below as an empty manifest.
std::expected<SyncedManifest, std::string> load_manifest(const TessaryDirs& dirs, std::string_view scope) {
  const auto file = state_store::state_file_path(dirs, manifest_key(scope));
  if (auto plain = read_manifest_plain(file)) return std::move(*plain);
  auto text = state_store::read_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return SyncedManifest{};
  if (!encoding::is_utf8(**text)) return std::unexpected("stream did not contain valid UTF-8");
  if (auto fast = read_manifest_forward(**text)) return std::move(*fast);
  // No format version is tested, because the top-level keys are paths: a synced file called
  // "formatVersion" would be an ordinary entry.
  auto doc = json::parse(**text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The sorted map leaves one entry for each path and hands them over in order, which suits the
  // insertions at the end below.
  std::map<std::string, std::optional<std::string>> texts;
  if (auto e = json::read(*doc, texts)) return std::unexpected(std::move(*e));
  SyncedManifest manifest;
  for (auto& [path, hash] : texts) {
    manifest.emplace_hint(manifest.end(), path, hash ? std::optional<ContentHash>(std::in_place, *hash) : std::nullopt);
  }
  return manifest;
}

std::string manifest_text(const SyncedManifest& manifest) {
  // Written straight to text: the manifest holds an entry for every synced file.
  std::string text;
  // Two bytes for the braces and an estimate of 96 for each entry, so 1000 entries reserve 96,002
  // bytes. Longer paths only make the string grow.
  text.reserve(2 + manifest.size() * 96);
  text += '{';
  std::string hash_text;  // one buffer for every entry's hash, not a string apiece
  for (const auto& [path, hash] : manifest) {
    // Before the first entry the text is just "{", one character long, so a greater length means
    // an entry precedes this one and needs a comma. An empty manifest comes out as {}.
    if (text.size() > 1) text += ',';
    json::append_string(text, path);
    text += ':';
    if (hash) {
      hash_text.clear();
      hash->append_to(hash_text);
      json::append_string(text, hash_text);
    } else {
      // A path without a hash is kept as null; leaving it out would make it look as if it had no
      // entry at all.
      text += "null";
    }
  }
  text += '}';
  return text;
}

std::filesystem::path manifest_file(const TessaryDirs& dirs, std::string_view scope) {
  return state_store::state_file_path(dirs, manifest_key(scope));
}

std::expected<void, std::string> save_manifest(const TessaryDirs& dirs, std::string_view scope,
                                               const SyncedManifest& manifest) {
  // The text is built before the lock is taken, so other writers wait only for the write. Its form
  // must stay one that read_manifest_plain accepts, or each load falls back to the slower readers.
  const std::string text = manifest_text(manifest);
  const auto path = manifest_file(dirs, scope);
  auto lock = state_store::lock_path(path);
  return state_store::write_atomic(path, text);
}

}  // namespace tessary::config
