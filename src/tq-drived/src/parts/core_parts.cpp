#include "parts/core_parts.hpp"

#include "parts/refresh_hook.hpp"

namespace tq::drived {

CoreParts::CoreParts(api::Config config, CoreSettings settings, api::Transport transport, syncstate::Store store)
    : config(std::move(config)),
      settings(std::move(settings)),
      clock(this->settings.clock ? this->settings.clock : base::machine_clock()),
      transport(std::move(transport)),
      // 5: the shared API client over a copy of the transport.
      api(this->transport),
      // 6: the sign-in holder, sharing the transport's bearer cell.
      auth(std::make_shared<api::Auth>(this->config, this->transport, this->settings.auth)),
      // 8: the transfer engine, without an upload rate limit.
      transfer(api, transfer::TransferConfig{}),
      // 9: the folder resolver, its cache empty.
      folder_resolver(this->transport),
      store(std::move(store)) {
  // 7: a 401 that the send loop refreshes for runs the holder's token refresh.
  this->transport.set_refresh_hook(refresh_hook_for(auth));
}

}  // namespace tq::drived
