/*
 * Holds the inner core on the host's behalf: create checks the firm settings, builds the core from
 * them and wraps it, and destruction shuts it down. A fault inside create comes back as Failed and
 * one inside set_may_enrol is dropped, so neither unwinds into the host.
 */
#include "tq/core.hpp"

#include "firm_binding.hpp"
#include "tq/api/auth/discovery.hpp"
#include "tq/base/version.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/session.hpp"
#include "synchronous_call.hpp"

namespace tq {

TqCore::TqCore(std::shared_ptr<drived::Core> core) : core_(std::move(core)) {}

// The host let go of its core: its background work stops with it.
TqCore::~TqCore() { core_->shut_down(); }

Result<std::shared_ptr<TqCore>> TqCore::create(TqConfig config) {
  return detail::result_or_fault([&]() -> Result<std::shared_ptr<TqCore>> {
    auto binding = firm_binding(config);
    // Rejected, because the same settings would be refused again; a core that cannot be built is
    // Failed below, which the host may retry.
    if (!binding) return std::unexpected(FfiError::rejected(std::move(binding.error())));

    // Moves the texts out of config, so firm_binding has to read it first.
    api::Config core_config{
        .api_base_url = std::move(config.api_base_url),
        .oidc_issuer = std::move(config.oidc_issuer),
        .oidc_client_id = std::move(config.oidc_client_id),
        .data_dir = std::move(config.data_dir),
        .credential_scope = std::move(binding->scope),
        .firm_rule = std::move(binding->rule),
        .product_name = std::move(config.product_name),
    };
    auto core = drived::Core::create(std::move(core_config));
    if (!core) return std::unexpected(FfiError::failed(std::move(core.error().message)));
    return std::shared_ptr<TqCore>(new TqCore(std::move(*core)));
  });
}

std::string TqCore::core_version() const { return std::string(base::kCoreVersion); }

void TqCore::set_may_enrol(bool may) {
  detail::value_or_default([&] { core_->session().set_may_enrol(may); });
}

std::string issuer_moved_message() { return std::string(api::IssuerRefusal::kMovedMessage); }

}  // namespace tq
