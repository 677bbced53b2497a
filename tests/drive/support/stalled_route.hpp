#pragma once

// A route of the fake service that stops answering on command: each request waits inside the
// fake, as at a service that hangs, until the test releases it (or a minute passes), and is
// then answered with `after`. A hook of a model (the bytes of an upload arriving) can wait the
// same way, after which the model answers as ever.

#include <tq/testing/fake_firm.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zarvel::drive::testing {

class StalledRoute {
 public:
  StalledRoute() = default;
  StalledRoute(const StalledRoute&) = delete;
  StalledRoute& operator=(const StalledRoute&) = delete;
  ~StalledRoute() { release(); }

  // A handler for the route; it keeps what it waits on alive after the StalledRoute is gone.
  tq::testing::FakeFirm::Handler handler(tq::testing::Reply after) const {
    return [gate = gate_, after = std::move(after)](const tq::testing::RecordedRequest&) {
      wait_for(*gate);
      return after;
    };
  }

  // A hook that waits until released; it keeps what it waits on alive after the StalledRoute
  // is gone.
  std::function<void()> holder() const {
    return [gate = gate_] { wait_for(*gate); };
  }

  void release() {
    {
      std::scoped_lock lock(gate_->mutex);
      gate_->released = true;
    }
    gate_->opened.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool released = false;  // guarded by mutex
  };
  static void wait_for(Gate& gate) {
    std::unique_lock lock(gate.mutex);
    gate.opened.wait_for(lock, std::chrono::minutes(1), [&] { return gate.released; });
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace zarvel::drive::testing
