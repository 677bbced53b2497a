#pragma once

// The exported core object. Each process builds exactly one and holds it through a shared
// handle; every running call holds its own reference, so the object outlives its calls.
// Synchronous methods run on the caller's thread; asynchronous ones return a future whose body
// runs on the core's runtime. A fault inside a body reaches the future as tq::UnexpectedError.

#include <memory>
#include <string>

#include "tq/config.hpp"
#include "tq/error.hpp"
#include "tq/export.hpp"

namespace tq {

namespace drived {
class Core;
}

class TQ_EXPORT TqCore {
 public:
  // Builds the process's core. Rejected with the refusal's text when the firm binding refuses
  // the configuration (nothing is created then); Failed when the data folder or the state
  // database cannot be set up.
  static Result<std::shared_ptr<TqCore>> create(TqConfig config);

  ~TqCore();
  TqCore(const TqCore&) = delete;
  TqCore& operator=(const TqCore&) = delete;

  // Always "0.7.8".
  std::string core_version() const;
  // Whether this process's core may register the device; only the desktop app sets it.
  void set_may_enrol(bool may);

 private:
  struct Realtime;
  TqCore(std::shared_ptr<drived::Core> core);

  std::shared_ptr<drived::Core> core_;
  std::unique_ptr<Realtime> realtime_;
};

// The sentence a sign-in fails with when the firm's sign-in address has moved.
TQ_EXPORT std::string issuer_moved_message();

}  // namespace tq
