// Realtime events: the host's listener, and the start and stop of delivery.

#include "exported_call.hpp"
#include "synchronous_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/realtime.hpp"

namespace tq {

namespace {

// The host's listener as the core's event sink.
class ListenerSink final : public drived::EventSink {
 public:
  explicit ListenerSink(std::shared_ptr<EventListener> listener) : listener_(std::move(listener)) {}
  void on_event(std::string json) override { listener_->on_event(std::move(json)); }

 private:
  std::shared_ptr<EventListener> listener_;
};

// Starting the supervisor's task needs the runtime.
Task<Result<void>> start_on_runtime(drived::Realtime& realtime) {
  realtime.maybe_start_events();
  co_return Result<void>{};
}

}  // namespace

void TqCore::set_event_listener(std::shared_ptr<EventListener> listener) {
  std::shared_ptr<drived::EventSink> sink;
  if (listener) sink = std::make_shared<ListenerSink>(std::move(listener));
  detail::value_or_default([&] { core_->realtime().set_event_listener(std::move(sink)); });
}

std::future<Result<void>> TqCore::start_events() {
  return detail::exported_call(shared_from_this(), start_on_runtime(core_->realtime()));
}

void TqCore::stop_events() {
  detail::value_or_default([&] { core_->realtime().stop_events(); });
}

}  // namespace tq
