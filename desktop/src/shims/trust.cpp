// pinned_fetch and the trust, pin and policy commands.
#include "shims/trust.hpp"

#include "api/auth.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "state/config.hpp"

namespace tessary::desktop::shims {

// Works in three steps: find the config directories, reduce the URL or origin to its authority,
// and let TrustMode::resolve weigh the page's pin against the stored records. The closing
// require() turns a resolution into a usable mode or an error text, so callers have a single
// failure to handle.
std::expected<pinned_http::TrustMode, std::string> resolve_trust(std::string_view server,
                                                                 const std::optional<std::string>& pin) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  const std::string authority = pinned_http::authority_of(server);
  // A view of the caller's string, which outlives the call; left empty when the page sent no pin.
  std::optional<std::string_view> override_pin;
  if (pin) override_pin = *pin;
  auto resolution = pinned_http::TrustMode::resolve(*dirs, authority, override_pin);
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  return resolution->require();
}

Answer pinned_fetch(Call& call) {
  std::string method, url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body, pin;
  std::optional<bool> binary;
  ArgReader r(call.name, call.args);
  r.str("method", method).str("url", url).string_map("headers", headers).opt_bytes("body", body);
  r.opt_str("pin", pin).opt_bool("binary", binary);
  if (!r) return r.rejection();

  // Trust is settled before the request is made, so a server with nothing on record gets no
  // method, header or body from here.
  auto trust = resolve_trust(url, pin);
  if (!trust) return Answer::reject(trust.error());
  auto response = pinned_http::pinned_fetch(method, url, headers, body, *trust, binary.value_or(false));
  if (!response) return Answer::reject(response.error());
  json::Ordered out;
  // The status is passed on unjudged; only a fetch that yields no response rejects.
  out["status"] = response->status;
  out["body"] = std::move(response->body);
  // The key is present in every answer, with null when the response had no etag.
  out["etag"] = response->etag ? json::Ordered(*response->etag) : json::Ordered(nullptr);
  return json_answer(out);
}

// Does not go through resolve_trust and records nothing itself: it reports what the host presents,
// and a pin is stored by the separate pins_set command.
Answer fetch_server_certificate(Call& call) {
  std::string host;
  ArgReader r(call.name, call.args);
  r.str("host", host);
  if (!r) return r.rejection();
  auto cert = pinned_http::fetch_server_certificate(host);
  if (!cert) return Answer::reject(cert.error());
  json::Ordered out;
  out["fingerprint"] = cert->fingerprint;
  out["subject"] = cert->subject;
  out["not_before"] = cert->not_before;
  out["not_after"] = cert->not_after;
  return json_answer(out);
}

Answer trust_probe_ca(Call& call) {
  std::string host;
  ArgReader r(call.name, call.args);
  r.str("host", host);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  // A policy that exists but cannot be read is reported, not taken as "on" or "off".
  auto disabled = config::TrustPolicy(*dirs).ca_disabled_checked();
  if (!disabled) return Answer::reject(disabled.error());
  // With CA trust switched off the answer is false and try_auto_ca is not called. The page
  // therefore sees false both for "disabled" and for an attempt that enrolled nothing, while
  // errors reject.
  if (*disabled) return json_answer(json::Value(false));
  auto enrolled = auth::try_auto_ca(*dirs, host);
  if (!enrolled) return Answer::reject(enrolled.error());
  return json_answer(json::Value(*enrolled));
}

Answer pins_all(Call&) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  auto pins = config::PinStore(*dirs).all();
  if (!pins) return Answer::reject(pins.error());
  // Made an object at the start, so an empty store answers {} and not null.
  json::Value out = json::Value::object();
  for (auto& [host, fingerprint] : *pins) out[host] = std::move(fingerprint);
  return json_answer(out);
}

// Both arguments must be readable before the pin store is opened, so a bad call changes no pin.
Answer pins_set(Call& call) {
  std::string host, fingerprint;
  ArgReader r(call.name, call.args);
  r.str("host", host).str("fingerprint", fingerprint);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  if (auto ok = config::PinStore(*dirs).set(host, fingerprint); !ok) return Answer::reject(ok.error());
  return Answer::null();
}

Answer pins_remove(Call& call) {
  std::string host;
  ArgReader r(call.name, call.args);
  r.str("host", host);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  if (auto ok = config::PinStore(*dirs).remove(host); !ok) return Answer::reject(ok.error());
  return Answer::null();
}

// The value is the "disabled" flag itself: true means CA trust is off. A policy that cannot be
// read rejects, as in trust_probe_ca, so the page is not shown a guessed setting.
Answer trust_policy_get(Call&) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  auto disabled = config::TrustPolicy(*dirs).ca_disabled_checked();
  if (!disabled) return Answer::reject(disabled.error());
  return json_answer(json::Value(*disabled));
}

Answer trust_policy_set(Call& call) {
  bool disabled = false;
  ArgReader r(call.name, call.args);
  r.boolean("disabled", disabled);
  if (!r) return r.rejection();
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return Answer::reject(dirs.error());
  // The answer is the value set_ca_disabled returned, not an echo of the flag the page sent.
  auto removed = config::TrustPolicy(*dirs).set_ca_disabled(disabled);
  if (!removed) return Answer::reject(removed.error());
  return json_answer(json::Value(*removed));
}

}  // namespace tessary::desktop::shims
