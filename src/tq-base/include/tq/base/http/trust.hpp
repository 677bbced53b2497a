#pragma once

// Which certificates TLS peers are verified against: the system's store, or, when the standard
// SSL_CERT_FILE variable names a bundle, that bundle alone. libcurl does not read the variable
// itself, so every handle the core makes takes it from here.

#include <optional>
#include <string>

namespace tq::base::http {

std::optional<std::string> ca_bundle_from_environment();

}  // namespace tq::base::http
