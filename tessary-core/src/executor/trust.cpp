// trust and forget: recording and dropping the trust decision for one server.
#include <fmt/format.h>

#include "api/auth.hpp"
#include "executor/bodies.hpp"
#include "executor/session.hpp"

namespace tessary::executor {
namespace {

// Pins `fingerprint` for `host` unless the user required a certificate authority for it; an
// automatic enrolment gives way to the pin.
std::expected<void, std::string> pin(const config::TessaryDirs& dirs, const std::string& host,
                                     const std::string& fingerprint) {
  // The origin is the key for the enrolment lookup and the eviction; the pin itself is saved under
  // the host part that parse_host returns.
  auto origin = pinned_http::canonical_origin(host);
  if (!origin) return std::unexpected(std::move(origin.error()));
  const config::CaHostStore enrolments(dirs);
  auto entry = enrolments.entry(*origin);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // An enrolment the user made is refused here, before anything is written, so a refused pin
  // changes neither store.
  if (*entry && !(*entry)->automatic) {
    return std::unexpected(fmt::format(
        "{} is set to require a certificate authority; run 'forget {}' first if you really want to pin a "
        "fingerprint instead.",
        host, host));
  }
  // Saved before the automatic enrolment is removed: if that removal fails, the host is left with
  // both records, not with neither.
  if (auto saved = config::PinStore(dirs).set(auth::parse_host(host).host, fingerprint); !saved) return saved;
  // The entry is read a second time since it may have changed while the pin was saved. Only one
  // that is still automatic is dropped; an enrolment made by hand in the meantime stays.
  entry = enrolments.entry(*origin);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (*entry && (*entry)->automatic) {
    if (auto removed = enrolments.forget(*origin); !removed) return removed;
  }
  pinned_http::evict_origin(*origin);
  return {};
}

}  // namespace

// With `ca` the host is enrolled; with neither `ca` nor a fingerprint the server's fingerprint is
// only reported; otherwise the given one is pinned. The context's client is dropped only on the
// two paths that stored a decision.
CommandOutput trust(const Cli&, const commands::Trust& args, ExecContext& ctx) {
  const auto host = resolve_trust_host(ctx, args.host);
  if (!host) {
    return CommandOutput::failure(Exit::Usage,
                                  "specify a host, e.g. 'trust HOST:PORT --fingerprint <fp>', or run 'login' first.");
  }
  if (args.ca) {
    auto origin = auth::enroll_ca(ctx.dirs, *host, args.force);
    if (!origin) return CommandOutput::failure(Exit::Connection, std::move(origin.error()));
    ctx.api.reset();
    return CommandOutput::success(fmt::format("Trusted {} via certificate authority.", *host),
                                  json::Value{{"host", *host}, {"origin", *origin}, {"mode", "ca"}});
  }
  // Nothing is stored on this path, and it ends in a failure even when the certificate was
  // fetched: the message carries the fingerprint for the user to compare and pass in a second
  // command.
  if (!args.fingerprint) {
    auto cert = pinned_http::fetch_server_certificate(bare_host(*host));
    if (!cert) {
      return CommandOutput::failure(Exit::Connection, fmt::format("could not fetch server certificate: {}", cert.error()));
    }
    return CommandOutput::failure(
        Exit::Connection,
        fmt::format("server identity not yet trusted (subject {}, fingerprint {}); verify it out-of-band, then run "
                    "'trust {} --fingerprint {}'.",
                    cert->subject, cert->fingerprint, *host, cert->fingerprint));
  }
  if (auto pinned = pin(ctx.dirs, *host, *args.fingerprint); !pinned) {
    return CommandOutput::failure(Exit::Connection, fmt::format("failed to save trust: {}", pinned.error()));
  }
  // The context's client was built under the old decision.
  ctx.api.reset();
  return CommandOutput::success(fmt::format("Trusted {} (fingerprint {}).", *host, *args.fingerprint),
                                json::Value{{"host", *host}, {"fingerprint", *args.fingerprint}});
}

CommandOutput forget(const Cli&, const commands::Forget& args, ExecContext& ctx) {
  const auto host = resolve_trust_host(ctx, args.host);
  if (!host) return CommandOutput::failure(Exit::Usage, "specify a host, e.g. 'forget HOST:PORT', or run 'login' first.");
  if (auto forgotten = auth::forget(ctx.dirs, *host); !forgotten) {
    return CommandOutput::failure(Exit::Connection, fmt::format("failed to forget {}: {}", *host, forgotten.error()));
  }
  // The client was built before the decision was dropped; a failed forget returns above and keeps
  // it.
  ctx.api.reset();
  return CommandOutput::success(fmt::format("Forgot {}. The next connection will ask you to trust it again.", *host),
                                json::Value{{"host", *host}});
}

}  // namespace tessary::executor
