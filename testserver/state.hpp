#pragma once
// The test server's state: users, devices, sessions, projects, revisions, locks and backups.
//
// Everything a request changes lives here, behind one mutex; the HTTP layer only translates
// requests into these calls. Secrets (passwords, bearer and remember tokens) are kept as salted
// or plain SHA-256 digests, never in the clear. With a folder, every change is written to
// {folder}/state.json (temporary file, then rename) and read back at start.
//
// Thread-safety: every public member may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state_account.hpp"
#include "state_org.hpp"
#include "state_manage.hpp"

namespace tessary::testserver {

using Json = nlohmann::json;

// A JSON body written out once and kept with the ETag made from it.
struct TaggedJson {
  std::string text;
  std::string etag;
};

// What an operation answers: an HTTP status and a JSON body.
struct ApiReply {
  int status = 200;
  Json body = Json::object();

  static ApiReply ok(Json body) { return {200, std::move(body), std::nullopt, nullptr}; }
  static ApiReply error(int status, std::string_view message) {
    return {status, Json{{"ok", false}, {"error", std::string(message)}}, std::nullopt, nullptr};
  }

  // A body that is not JSON (file contents), sent instead of `body` when present.
  std::optional<std::string> raw;
  // JSON already written out with its ETag (the depot tree), sent instead of `body` when present.
  std::shared_ptr<const TaggedJson> tagged;

  // The body as sent: `raw`, `tagged` or `body` written out.
  std::string text() const;
};

struct User {
  std::string handle;  // as created; looked up without '@' and ignoring ASCII case
  std::string display_name;
  std::string role = "member";  // "owner" (one, fixed), "admin" or "member"
  bool disabled = false;
  bool removed = false;
  std::string password_salt;
  std::string password_hash;
};

// Owners administer the server like administrators.
inline bool administers(const User& u) { return u.role == "admin" || u.role == "owner"; }

struct Device {
  std::string device_id;
  std::string name;
  std::string owner;  // user key
};

struct Session {
  std::string user;  // user key
  std::string device_id;
  bool limited = false;  // issued at the device limit: good for logout only
};

struct RememberEntry {
  std::string user;
  std::string device_id;
  std::int64_t expires_at = 0;  // seconds since 1970
};

struct LockEntry {
  std::string user;  // handle as spelled by the user record
  std::string device_id;
  std::string device_name;
};

// One version of a file; `hash` empty means the file was deleted at that revision.
struct FileVersion {
  std::uint64_t revision = 0;
  std::string hash;
  std::uint64_t size = 0;
  std::string change;  // "added", "edited", "deleted"
};

// One submitted revision as the history lists it (state_revisions.cpp).
struct RevisionChange {
  std::string path;
  std::string change;  // "added", "edited", "deleted"
};

struct RevisionRecord {
  std::uint64_t number = 0;
  std::string author;  // the user's handle as spelled by the user record
  std::string date;    // ISO-8601 UTC
  std::string description;
  std::vector<RevisionChange> changes;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RevisionChange, path, change)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RevisionRecord, number, author, date, description, changes)

struct Project {
  std::string id;
  std::string name;
  std::set<std::string> members;  // user keys
  std::map<std::string, std::vector<FileVersion>> files;  // path -> history, oldest first
  std::map<std::string, LockEntry> locks;
  std::uint64_t head_revision = 0;
  std::string last_commit_at;  // empty before the first revision
  std::string ignore_text;

  // The head version of a path that currently exists.
  const FileVersion* head(std::string_view path) const;
};

struct Backup {
  std::string name;
  std::string backup_name;  // as the administrator named it; the file name derives from it
  std::string project_name;
  std::set<std::string> members;
  std::map<std::string, FileVersion> files;  // head versions
  std::size_t lock_count = 0;
  std::uint64_t revision_count = 0;  // the project's head revision when it was taken
  std::string created_at;            // ISO-8601 UTC
  std::string problem;               // non-empty: a damaged file in the backups folder
  std::string created_by;
  Json integrity;                    // {ok, checkedAt, damaged} after a check, else null
  std::map<std::string, std::string> contents;  // path -> the bytes copied when it was taken (not persisted)
};

class ServerState {
 public:
  explicit ServerState(std::optional<std::filesystem::path> folder = std::nullopt);

  // ---- configuration (tests and the server's start-up) ----
  void set_version(std::string version);
  std::string version() const;
  void set_max_devices(std::size_t n);
  // Creates (or replaces) a user. Returns the user key.
  std::string add_user(std::string_view handle, std::string_view password, std::string_view role = "member",
                       std::string_view display_name = {});
  void set_disabled(std::string_view handle, bool disabled);
  // Creates a project; returns its id.
  std::string add_project(std::string_view name, const std::vector<std::string>& members = {});
  void set_ignore(std::string_view project_id, std::string_view text);
  void set_lock(std::string_view project_id, std::string_view path, std::string_view handle,
                std::string_view device_id, std::string_view device_name);
  // Stores content as an upload would; returns its hash.
  std::string put_blob(std::string_view bytes);
  std::optional<std::string> blob(std::string_view hash) const;
  // Snapshots a project as a named backup.
  void add_backup(std::string_view name, std::string_view project_id);

  // ---- inspection ----
  std::optional<User> user(std::string_view handle) const;
  std::vector<Device> devices_of(std::string_view handle) const;
  std::optional<Project> project(std::string_view id) const;
  std::optional<std::string> project_id_by_name(std::string_view name) const;
  std::size_t session_count() const;
  std::size_t remember_count() const;

  // ---- requests: sign-in ----
  // The user key of a bearer token, with whether the session is limited; none when unknown.
  std::optional<Session> session_of(std::string_view bearer) const;
  bool is_admin(std::string_view user_key) const;
  ApiReply login(const Json& body);
  ApiReply resume(const Json& body);
  ApiReply logout(std::string_view bearer);
  Json server_info() const;

  // ---- requests: projects ----
  ApiReply projects(const std::string& user_key) const;
  ApiReply admin_projects();  // makes missing temporary invite codes
  ApiReply admin_create_project(const std::string& user_key, const Json& body);
  ApiReply admin_delete_project(std::string_view id);
  // Whether the user may work in the project: 404 unknown project, 403 not a member.
  std::optional<ApiReply> check_project(const std::string& user_key, std::string_view id) const;

  // ---- requests: project content (project already checked) ----
  ApiReply locks(std::string_view project_id) const;
  ApiReply ignore(std::string_view project_id) const;
  ApiReply release(std::string_view project_id, const Json& body);
  ApiReply submit(const std::string& user_key, std::string_view device_id, std::string_view project_id,
               const Json& body);
  ApiReply rollback(const std::string& user_key, std::string_view project_id, const Json& body);
  // Content-addressed: stores the bytes under their SHA-256 and answers {"hash"} (state_vcs.cpp).
  ApiReply upload(const std::string& bytes);
  // Locks every path for the user on the device, or none of them (409 naming the holder).
  ApiReply checkout(const std::string& user_key, std::string_view device_id, std::string_view project_id,
                    const Json& body);

  // ---- requests: administration ----
  ApiReply admin_add_user(const Json& body);
  ApiReply admin_set_role(std::string_view handle, const Json& body);
  ApiReply admin_generate_from_backup(const std::string& user_key, std::string_view backup, const Json& body);

  // ---- workspace content (state_workspace.cpp) ----
  // Commits one file as a new revision: its bytes, or its deletion when none. Returns the revision
  // (0 when the project is unknown, or a deletion of a file that does not exist).
  std::uint64_t commit_file(std::string_view project_id, std::string_view path,
                            std::optional<std::string_view> bytes);
  // {"children": [...], "headRevision"}: folders and files of the head revision, names sorted, as
  // `tagged` text. Written out once and kept until the state next changes, so asking again (a 304
  // above all) costs nothing like building 100,000 nodes.
  ApiReply depot_tree(std::string_view project_id) const;
  // {"users": [...]}: every user, removed ones flagged; the owner only to itself when hidden.
  ApiReply users(const std::string& viewer = {}) const;
  // Releases the named paths whoever holds them (administrators only; the route checks the role).
  ApiReply unlock(std::string_view project_id, const Json& body);
  // {"histories": {path: [{revision, hash, size, change, author, date, description}]}} for the named
  // paths, oldest first; unknown paths left out, more than 1000 paths refused.
  ApiReply histories(std::string_view project_id, const Json& body) const;
  // The bytes of a file's head version (404 when the file does not exist).
  ApiReply content(std::string_view project_id, std::string_view path) const;
  // ---- requests: users, memberships and backups (routes_admin.cpp) ----
  ApiReply admin_backups() const;
  ApiReply admin_take_backup(const std::string& user_key, const Json& body);
  ApiReply admin_remove_user(std::string_view handle);
  ApiReply admin_set_password(std::string_view handle, const Json& body);
  ApiReply change_own_password(const std::string& user_key, const Json& body);
  ApiReply admin_add_member(std::string_view project_id, const Json& body);
  ApiReply admin_remove_member(std::string_view project_id, const Json& body);
  // ---- revisions (state_revisions.cpp) ----
  // Dates of new revisions: this ISO-8601 UTC time from now on, or the wall clock again for "".
  void set_revision_clock(std::string iso);
  // Sets what `facts` holds of "author" (a handle, "@" optional), "date" and "description" on the
  // recorded revision `number` (seeded revisions and the rig's teammate changes).
  void annotate_revision(std::string_view project_id, std::uint64_t number, const Json& facts);
  // GET /api/revisions: newest first, filtered and paged (the route has checked the project).
  ApiReply revisions(std::string_view project_id, std::optional<std::uint64_t> limit,
                     std::optional<std::uint64_t> before, std::string_view query,
                     const std::vector<std::string>& paths) const;
  // A file in the backups folder that is not a readable backup.
  void add_damaged_backup(std::string_view name);
  // Whether `password` signs `handle` in.
  bool password_matches(std::string_view handle, std::string_view password) const;

  // ---- organisation, devices and invite codes (state_org.cpp) ----
  void apply_org_seed(const Json& seed);
  ApiReply org() const;
  ApiReply availability() const;
  ApiReply join_project(const std::string& user_key, const Json& body);
  // GET /api/devices?scope=self: the caller's devices and the limit.
  ApiReply devices(const std::string& user_key) const;
  ApiReply remove_device(const std::string& user_key, const Json& body);
  void expire_sessions();
  void forget_remembered();
  void set_rotate_remember(bool rotate);
  // ---- server management: configuration, invite codes, backups, devices (state_manage.cpp) ----
  ApiReply admin_config() const;
  ApiReply admin_save_config(const Json& body);
  ApiReply admin_shutdown();
  std::size_t shutdown_requests() const;
  ApiReply admin_set_permanent_code(std::string_view project_id, const Json& body);
  ApiReply admin_regenerate_temporary_code(std::string_view project_id);
  ApiReply admin_check_backup(const Json& body);
  ApiReply admin_delete_backup(std::string_view name);
  // 403 when `actor` may not change or remove `handle`: themself, or the owner.
  std::optional<ApiReply> refuse_user_change(const std::string& actor, std::string_view handle) const;
  // GET /api/devices: the caller's devices, every user's for administrators (routes_org.cpp).
  ApiReply devices_overview(const std::string& user_key, std::string_view device_id) const;
  ApiReply device_checkin(const std::string& user_key, const Json& body);
  // The seed's management part: clock, configuration, removed users, files, backups (seed.hpp).
  void apply_manage_seed(const Json& seed);
  // The server's clock: real time, or real time moved to start at a seeded instant.
  void set_clock(std::int64_t unix_seconds);
  std::string now_text() const;

  // ---- accounts, free hours and meetings (state_account.cpp) ----
  void touch(const std::string& user_key);  // renews lastSeenAt
  ApiReply set_my_availability(const std::string& user_key, const Json& body);
  ApiReply create_meeting(const Json& body);
  ApiReply update_meeting(std::string_view id, const Json& body);
  ApiReply delete_meeting(std::string_view id);
  ApiReply patch_account(const std::string& user_key, const Json& body);
  ApiReply rename_device(const std::string& user_key, std::string_view device_id, const Json& body);
  ApiReply put_avatar(const std::string& user_key, const std::string& bytes);
  ApiReply avatar(std::string_view file) const;  // GET, no token needed
  // The seed's account part: hide_owner.
  void apply_account_seed(const Json& seed);

  // ---- the browser rig's repository (state_repo.cpp) ----
  // Commits several files as one revision: bytes, or a deletion when none. Returns the revision
  // (0 when the project is unknown or nothing changed).
  std::uint64_t commit_files(std::string_view project_id,
                             const std::vector<std::pair<std::string, std::optional<std::string>>>& files);
  // Submits without a description are refused (400) while on.
  void set_require_descriptions(bool on);
  // New paths containing `text` are refused at submit as "unsafe name: {rule}".
  void refuse_names(std::string text, std::string rule);

 private:
  Json org_json() const;
  void add_profile_fields(const User& u, Json& j) const;
  void add_device_fields(const std::string& user_key, const Device& d, Json& j) const;
  void adjust_project_json(const Project& p, Json& j) const;
  void note_seen(const std::string& user_key);
  std::string user_key_of(std::string_view handle) const;
  Json user_json(const User& u) const;
  bool hidden_from(const User& u, const std::string& viewer) const;      // caller holds mu_
  Json project_json(const Project& p) const;
  Json devices_json(const std::string& user_key) const;
  // Management helpers (state_manage.cpp); the caller holds mu_.
  void invite_json(const std::string& project_id, Json& project);
  bool invite_codes_disabled() const;
  void store_config(const Json& changes);
  std::string new_session(const std::string& user_key, const std::string& device_id, bool limited);
  std::string new_project_id();
  static void set_password(User& user, std::string_view password);
  static bool check_password(const User& user, std::string_view password);
  // Records revision `number` of `p` (the caller holds mu_); `author` is a user key.
  void record_revision(const Project& p, std::uint64_t number, std::string_view author, std::string description,
                       std::vector<RevisionChange> changes);
  const RevisionRecord* revision_record(std::string_view project_id, std::uint64_t number) const;
  // When revision `number` was recorded, in Unix milliseconds (the caller holds mu_; state_tree.cpp).
  std::optional<std::int64_t> revision_ms(std::string_view project_id, std::uint64_t number) const;
  std::string revision_date() const;
  // Writes the state out after a change (when it has a folder) and forgets the kept depot trees,
  // which the change may show in. persist_keeping_trees: after a change of locks alone, which no
  // tree shows.
  void persist();
  void persist_keeping_trees();
  void load();
  Json to_json() const;

  mutable std::mutex mu_;
  std::shared_ptr<const TaggedJson> written_tree(const Project& p) const;  // mu_ held
  // Project id -> its depot tree as last written out; every change but a lock's forgets them all.
  mutable std::map<std::string, std::shared_ptr<const TaggedJson>> kept_trees_;
  std::optional<std::filesystem::path> folder_;
  std::string version_ = "0.3.0";
  std::size_t max_devices_ = 3;
  std::map<std::string, User> users_;          // user key -> user
  std::map<std::string, std::map<std::string, Device>> devices_;  // user key -> device id -> device
  std::map<std::string, Session> sessions_;    // sha256(token) -> session
  std::map<std::string, RememberEntry> remember_;  // sha256(token) -> entry
  std::map<std::string, Project> projects_;    // id -> project
  std::map<std::string, std::string> blobs_;   // hash -> bytes
  std::map<std::string, Backup> backups_;      // name -> backup
  std::map<std::string, std::vector<RevisionRecord>> revisions_;  // project id -> revisions, oldest first
  std::string clock_;                          // fixed date of new revisions; empty: the wall clock
  OrgState org_;
  bool require_descriptions_ = false;
  std::vector<std::pair<std::string, std::string>> refused_names_;  // text -> rule
  // The naming rule a new path breaks, or none (mu_ held).
  std::optional<std::string> name_rule_locked(std::string_view path) const;
  AccountState account_;
  ManageState manage_;
};

}  // namespace tessary::testserver
