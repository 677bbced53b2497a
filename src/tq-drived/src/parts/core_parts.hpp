#pragma once

// What one core's services share. The services hold references into it; the core builds it
// first and destroys it last.

#include <memory>

#include "parts/confirmed_edits.hpp"
#include "parts/state_store.hpp"
#include "tq/api/api_client.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/config.hpp"
#include "tq/api/folders/folder_resolver.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/clock.hpp"
#include "tq/base/task_group.hpp"
#include "tq/drived/core_settings.hpp"
#include "tq/transfer/transfer_engine.hpp"

namespace tq::drived {

struct CoreParts {
  CoreParts(api::Config config, CoreSettings settings, api::Transport transport, syncstate::Store store);

  const api::Config config;
  const CoreSettings settings;
  const std::shared_ptr<const base::Clock> clock;
  // Copies share its token, device id, clients and refresh hook.
  api::Transport transport;
  api::ApiClient api;                               // over a copy of transport
  const std::shared_ptr<api::Auth> auth;            // the transport's refresh hook holds it weakly
  transfer::TransferEngine transfer;                // over api, without an upload rate limit
  api::FolderResolver folder_resolver;              // over a copy of transport, its cache empty
  StateStore store;
  ConfirmedEdits confirmed_edits;  // the write-back's renames and moves, ordered against the feed
  base::TaskGroup tasks;
};

}  // namespace tq::drived
