#pragma once

// The refresh hook the core installs on its Transport: a 401 that the send loop decides to
// refresh for runs the sign-in holder's token refresh.

#include <memory>

#include "tq/api/auth/auth.hpp"
#include "tq/api/transport.hpp"

namespace tq::drived {

// Holds `auth` weakly, so that the transport inside the core does not keep the holder alive.
// Each call answers false at once when the holder is gone; otherwise it runs Auth::refresh as
// a task of its own on the runtime (which finishes even when the caller is dropped), waits for
// it and answers whether it succeeded. A task that fails is logged at ERROR "token refresh task
// failed" and answers false.
api::Transport::RefreshHook refresh_hook_for(std::weak_ptr<api::Auth> auth);

}  // namespace tq::drived
