#include "tq/core.hpp"

#include <mutex>
#include <optional>

#include "firm_binding.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/core.hpp"
#include "tq/event_listener.hpp"
#include "tq/base/version.hpp"

namespace tq {

// The realtime slots: the registered listener, the generation that stops a running
// supervisor when it moves, and the generation of the supervisor that runs.
struct TqCore::Realtime {
  std::mutex listener_lock;
  std::shared_ptr<EventListener> listener;  // guarded by listener_lock
  base::WatchCounter generation{0};
  std::mutex running_lock;
  std::optional<std::uint64_t> running;  // guarded by running_lock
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

void TqCore::set_may_enrol(bool may) { core_->set_enrol_allowed(may); }

std::string issuer_moved_message() {
  return "Your firm\u2019s sign-in address has changed. Sign in again.";
}

}  // namespace tq
