// The four commands answered at once: the credential store and the machine's name.
#include "base/jsonio.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "state/device_name.hpp"
#include "state/secrets.hpp"

namespace tessary::desktop::shims {
// Arguments are read first, so a missing or mistyped one is refused before the store is touched.
Answer save_secret(Call& call) {
  std::string account, value;
  ArgReader r(call.name, call.args);
  r.str("account", account).str("value", value);
  if (!r) return r.rejection();
  if (auto saved = secrets::save_secret(account, value); !saved) return Answer::reject(saved.error());
  return Answer::null();
}

Answer load_secret(Call& call) {
  std::string account;
  ArgReader r(call.name, call.args);
  r.str("account", account);
  if (!r) return r.rejection();
  // The result has two layers: an error means the lookup failed and rejects, while an empty
  // optional means nothing is stored and answers null. Merging them would show the page a failed
  // read as a missing secret.
  auto value = secrets::load_secret(account);
  if (!value) return Answer::reject(value.error());
  if (!*value) return Answer::null();
  return string_answer(**value);
}

Answer delete_secret(Call& call) {
  std::string account;
  ArgReader r(call.name, call.args);
  r.str("account", account);
  if (!r) return r.rejection();
  // Deleting an account that has no entry is no error: it answers null too.
  if (auto deleted = secrets::delete_secret(account); !deleted) return Answer::reject(deleted.error());
  return Answer::null();
}

Answer get_device_name(Call&) { return string_answer(config::get_device_name()); }

}  // namespace tessary::desktop::shims
