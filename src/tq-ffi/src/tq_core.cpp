#include "tq/core.hpp"

#include <optional>

#include "firm_binding.hpp"
#include "tq/api/auth/discovery.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/core_log.hpp"
#include "tq/event_listener.hpp"
#include "tq/base/version.hpp"

namespace tq {

// The realtime slots: the registered listener, the generation that stops a running
// supervisor when it moves, and the generation of the supervisor that runs.
struct TqCore::Realtime {
  base::NamedMutex<std::shared_ptr<EventListener>> listener{"listener lock"};
  base::WatchCounter generation{0};
  // Shared with the supervisor it records.
  std::shared_ptr<base::NamedMutex<std::optional<std::uint64_t>>> running =
      std::make_shared<base::NamedMutex<std::optional<std::uint64_t>>>("running lock");
};

TqCore::TqCore(std::shared_ptr<drived::Core> core)
    : core_(std::move(core)), realtime_(std::make_unique<Realtime>()) {}

TqCore::~TqCore() = default;

Result<std::shared_ptr<TqCore>> TqCore::create(TqConfig config) {
  auto binding = firm_binding(config);
  if (!binding) return std::unexpected(FfiError::rejected(std::move(binding.error())));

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
  (*core)->arm_background(*core);
  return std::shared_ptr<TqCore>(new TqCore(std::move(*core)));
}

std::string TqCore::core_version() const { return std::string(base::kCoreVersion); }

void TqCore::set_may_enrol(bool may) { core_->set_may_enrol(may); }

void TqCore::stop_events() { realtime_->generation.increment(); }

void TqCore::maybe_start_events() {
  if (!*realtime_->listener.lock_or_throw()) {
    drived::core_log().warn("realtime: no event listener registered \u2014 push stays off");
    return;
  }
  auto running = realtime_->running->lock_or_throw();
  const std::uint64_t current = realtime_->generation.get();
  if (*running == current) return;
  const std::uint64_t started = current + 1;
  realtime_->generation.set(started);
  *running = started;
  drived::core_log().debug("realtime: this build has no realtime supervisor \u2014 push stays off");
}

std::string issuer_moved_message() { return std::string(api::IssuerRefusal::kMovedMessage); }

}  // namespace tq
