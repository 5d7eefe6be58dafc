#pragma once
// The public root certificate authorities trusted in certificate-authority mode: a committed PEM
// snapshot (tessary-core/data/public-roots.pem, made by scripts/make-public-roots) compiled into
// the library. The system's certificate store is never read.
#include <string_view>

namespace tessary::ca_roots {

// The PEM text of every public root, as compiled in.
std::string_view production_pem();

}  // namespace tessary::ca_roots
