// login and logout: opening a session (optionally remembering this device) and closing it.
#include <fmt/format.h>

#include "api/auth.hpp"
#include "executor/bodies.hpp"
#include "executor/session.hpp"
#include "state/secrets.hpp"

namespace tessary::executor {
namespace {

// What became of remembering this device at sign-in.
struct NotRequested {};
struct Remembered {};
// The sign-in worked, but its reply carried no remember token.
struct NoToken {};
// A token arrived but could not be stored, either because the session cache was unreadable or
// empty or because the secret store failed.
struct SaveFailed {
  std::string error;
};
using RememberOutcome = std::variant<NotRequested, Remembered, NoToken, SaveFailed>;

// Stores the remember token under the account of the cached session's server and user.
std::expected<void, std::string> remember_token(const config::TessaryDirs& dirs, std::string_view token) {
  // The account key comes from the cached host and user, not from the sign-in arguments. Logout
  // derives its key in the same way, so both reach the same stored entry; change them together.
  auto session = config::SessionCache::load(dirs);
  if (!session) return std::unexpected(fmt::format("failed to read session: {}", session.error()));
  if (!*session) return std::unexpected("no session to bind the remember-token to");
  const auto account = auth::credential_account_key(bare_host((*session)->host), (*session)->username);
  return secrets::save_secret_in(dirs, account, token);
}

RememberOutcome record_remember_outcome(const config::TessaryDirs& dirs, bool remember,
                                        const std::optional<std::string>& token) {
  // Checked before the token, so a token that was not asked for is never stored. The failures
  // below become outcomes instead of errors, because the sign-in itself has already succeeded.
  if (!remember) return NotRequested{};
  if (!token) return NoToken{};
  if (auto saved = remember_token(dirs, *token); !saved) return SaveFailed{std::move(saved.error())};
  return Remembered{};
}

CommandOutput login_success(const ExecContext& ctx, const RememberOutcome& outcome) {
  auto session = config::SessionCache::load(ctx.dirs);
  // Two layers: the load may fail, or succeed with no session. Either way the output shows "-" for
  // host and user, and the login still counts as a success.
  const bool cached = session && *session;
  const std::string host = cached ? (*session)->host : "-";
  const std::string user = cached ? (*session)->username : "-";
  const std::string device_name = ctx.me ? ctx.me->device_name : std::string();

  std::string sentence;
  json::Value remember_error = nullptr;
  // NotRequested matches no branch, so it adds no sentence and leaves the error null.
  if (std::holds_alternative<Remembered>(outcome)) {
    sentence = " This device won't need a password next time.";
  } else if (std::holds_alternative<NoToken>(outcome)) {
    sentence = " Could not remember this device: the server issued no token this time; you'll need to log in again "
               "next time.";
  } else if (const auto* failed = std::get_if<SaveFailed>(&outcome)) {
    sentence = fmt::format(
        " Could not remember this device: failed to save the token locally ({}); you'll need to log in again next "
        "time.",
        failed->error);
    // Only a failed save fills this. With NoToken the data reads remembered false and
    // rememberError null, and the reason appears in the sentence alone.
    remember_error = failed->error;
  }
  json::Value data = json::Value::object();
  data["host"] = host;
  data["username"] = user;
  // A default-constructed value is JSON null, so the member is present even when the device is
  // unknown.
  data["device"] = ctx.me ? json::Value{{"id", ctx.me->device_id}, {"name", ctx.me->device_name}} : json::Value();
  data["remembered"] = std::holds_alternative<Remembered>(outcome);
  data["rememberError"] = std::move(remember_error);
  return CommandOutput::success(fmt::format("Logged in to {} as {} ({}).{}", host, user, device_name, sentence),
                                std::move(data), {DataSet::Projects});
}

// Signs the cached session's token out at its server: true when the server accepted it.
bool revoke_server_token(const config::TessaryDirs& dirs, const config::SessionCache& session) {
  pinned_http::TrustMode trust = pinned_http::TrustMode::plain();
  if (!session.host.starts_with("http://")) {
    auto resolution = pinned_http::TrustMode::resolve(dirs, session.host, std::nullopt);
    if (!resolution) return false;
    auto mode = resolution->require();
    if (!mode) return false;
    trust = std::move(*mode);
  }
  auto client = api::ApiClient::create(session.host, std::move(trust));
  if (!client) return false;
  client->token = session.token;
  return client->send_json(api::Method::Post, "/api/logout", json::Value::object()).has_value();
}

}  // namespace

// Works in two stages. A session is ensured first, which is all a plain login needs. With
// --remember a second sign-in follows even if that session was already open, since the token to
// store comes from the sign-in reply.
CommandOutput login(const Cli& cli, const commands::Login& args, ExecContext& ctx) {
  const auto target = login_target(cli, ctx);
  if (auto session = ensure_session(ctx, target.server, target.user); !session) return std::move(session.error());
  if (!args.remember) return login_success(ctx, NotRequested{});

  // The same answer whether or not a person could be asked: this command never prompts.
  const auto password = env_password(ctx);
  if (!password) {
    return CommandOutput::failure(Exit::Auth,
                                  "--remember needs a password to store; set TESSARY_PASSWORD, or run 'tessary login "
                                  "--remember' from a terminal.");
  }
  auto signed_in = auth::login_with(ctx.dirs, auth::AuthRequest{target.server, target.user}, *password, true);
  if (!signed_in) return api_error_output(signed_in.error());
  // Later work in this context uses the client of the new sign-in, not the one from
  // ensure_session.
  ctx.api = std::move(signed_in->client);
  return login_success(ctx, record_remember_outcome(ctx.dirs, true, signed_in->reply.remember_token));
}

CommandOutput logout(const Cli&, const commands::Logout&, ExecContext& ctx) {
  auto session = config::SessionCache::load(ctx.dirs);
  // An unreadable cache stops here with nothing revoked or deleted. A cache without a session is
  // no failure and goes on to the clearing below.
  if (!session) return CommandOutput::failure(Exit::Failed, fmt::format("failed to read session: {}", session.error()));
  bool revoked = false;
  if (*session) {
    // The result only changes the closing message; the local secret and the session are removed
    // whatever the server answered.
    revoked = revoke_server_token(ctx.dirs, **session);
    // The remembered token goes even when the server could not be told.
    const auto account = auth::credential_account_key(bare_host((*session)->host), (*session)->username);
    (void)secrets::delete_secret_in(ctx.dirs, account);
  }
  // Runs even when no session was cached. If it fails, the context keeps its client.
  if (auto cleared = config::SessionCache::clear(ctx.dirs); !cleared) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to clear session: {}", cleared.error()));
  }
  ctx.api.reset();
  // Still the copy loaded at the top, so it tells whether there was a session before the clearing.
  if (!*session) return CommandOutput::success("Already logged out.");
  return CommandOutput::success(
      fmt::format("Logged out.{}", revoked ? "" : " (server unreachable; token will expire server-side)"));
}

}  // namespace tessary::executor
