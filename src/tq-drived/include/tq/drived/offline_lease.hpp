#pragma once

// The offline lease: a Mac that has not had a good answer from the service for longer than
// the lease (14 days unless the service set another length) must stop holding the firm's
// documents. This only answers the question; the host wipes when told so. On the caller's
// thread; never fails.

#include <cstdint>

namespace tq::drived {

struct CoreParts;

class OfflineLease {
 public:
  explicit OfflineLease(CoreParts& parts) : parts_(parts) {}

  bool expired();
  // `now_secs`: Unix seconds. With no stamp stored yet the lease starts now (the stamp is
  // written) and has not run out; a stamp that cannot be read answers false without writing.
  // A stamp more than ten minutes ahead of now counts as run out.
  bool expired_at(std::int64_t now_secs);

 private:
  // The lease length in seconds.
  std::int64_t lease_secs();

  CoreParts& parts_;
};

}  // namespace tq::drived
