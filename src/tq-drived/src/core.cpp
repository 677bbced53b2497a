#include "tq/drived/core.hpp"

#include <chrono>
#include <system_error>

#include "state_store.hpp"
#include "tq/drived/device_file.hpp"
#include "tq/drived/refresh_hook.hpp"
#include "tq/base/files.hpp"

namespace tq::drived {

namespace {

std::expected<void, BuildError> create_folder(const std::filesystem::path& folder) {
  if (auto created = base::create_private_directories(folder); !created) {
    return std::unexpected(BuildError{created.error().message()});
  }
  return {};
}

}  // namespace

Core::Core(api::Config config, CoreSettings settings, api::Transport transport, syncstate::Store store)
    : config_(std::move(config)),
      settings_(settings),
      transport_(std::move(transport)),
      // 5: the shared API client over a copy of the transport.
      api_(std::make_shared<api::ApiClient>(transport_)),
      // 6: the sign-in holder, sharing the transport's bearer cell.
      auth_(std::make_shared<api::Auth>(config_, transport_, settings_.auth)),
      // 8: the transfer engine, without an upload rate limit.
      transfer_(std::make_shared<transfer::TransferEngine>(*api_, transfer::TransferConfig{})),
      // 9: the folder resolver, its cache empty.
      folders_(transport_),
      store_("state store lock", std::move(store)) {
  // 7: a 401 that the send loop refreshes for runs the holder's token refresh.
  transport_.set_refresh_hook(refresh_hook_for(auth_));
}

std::expected<std::shared_ptr<Core>, BuildError> Core::create(api::Config config, CoreSettings settings) {
  // 1, 2: the data folder and the cache folder inside it, private to this user.
  if (auto made = create_folder(config.data_dir); !made) return std::unexpected(made.error());
  if (auto made = create_folder(config.cache_dir()); !made) return std::unexpected(made.error());

  // 3: the transport of the firm's API.
  api::Transport transport(config.api_base_url, settings.transport);
  // 4: a fixed bearer token from the environment, when there is one.
  if (auto token = api::access_token_from_environment()) transport.set_access_token(std::move(token));

  // 10: the state database, replaced by a new one when it is corrupt.
  auto store = open_state_store(config.state_db_path());
  if (!store) return std::unexpected(BuildError{store.error().to_string()});
  // 11: a migration may owe one full reseed of the Drive.
  reseed_if_owed(*store);

  // 12: the device id another run or process registered.
  auto device_id = load_device_id(config.data_dir);
  if (device_id) transport.set_device_id(device_id);

  // 13: the remaining fields start at their initial values.
  std::shared_ptr<Core> core(new Core(std::move(config), settings, std::move(transport), std::move(*store)));
  *core->device_id_.lock_or_throw() = std::move(device_id);
  return core;
}

void Core::arm_background(const std::shared_ptr<Core>& self) {
  std::call_once(background_armed_, [&] { background_self_ = self; });
}

api::DocumentsClient Core::documents() const {
  return api::DocumentsClient(*api_, settings_.quarantine_retry_delay);
}

std::uint64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t now_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace tq::drived
