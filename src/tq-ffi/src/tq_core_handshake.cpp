// The handshake with the service, the offline lease and its wipe, and the disk posture.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/handshake.hpp"
#include "tq/drived/offline_lease.hpp"
#include "tq/drived/session.hpp"
#include "synchronous_call.hpp"

namespace tq {

namespace {

// Connects the host to the core's handshake, offline lease and disk posture. Only the handshake
// returns a future, with the core's bool wrapped in a result type; the other calls return at once
// with a bool or nothing, so they cannot report an error.
HandshakeResult handshake_result(bool upgrade_required) { return HandshakeResult{upgrade_required}; }

drived::DiskPosture disk_posture(DiskPostureFfi posture) {
  switch (posture) {
    case DiskPostureFfi::On: return drived::DiskPosture::on;
    case DiskPostureFfi::Off: return drived::DiskPosture::off;
    case DiskPostureFfi::Unknown: return drived::DiskPosture::unknown;
    case DiskPostureFfi::Attested: return drived::DiskPosture::attested;
  }
  // A value outside the four named ones counts as unknown, so a stray integer never passes for on
  // or attested.
  return drived::DiskPosture::unknown;
}

}  // namespace

std::future<Result<HandshakeResult>> TqCore::handshake() {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->handshake().handshake(), &handshake_result));
}

bool TqCore::offline_lease_expired() const {
  return detail::value_or_default([&] { return core_->offline_lease().expired(); });
}

void TqCore::offline_wipe() {
  // The wipe belongs to the core's session, not to the offline lease that answers the expiry
  // question.
  detail::value_or_default([&] { core_->session().offline_wipe(); });
}

void TqCore::set_disk_posture(DiskPostureFfi posture) {
  detail::value_or_default([&] { core_->handshake().set_disk_posture(disk_posture(posture)); });
}

}  // namespace tq
