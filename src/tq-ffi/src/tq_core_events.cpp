// Realtime events: the host's listener, and the start and stop of delivery.

#include "synchronous_call.hpp"
#include "tq/base/runtime.hpp"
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

Task<void> start_on_runtime([[maybe_unused]] std::shared_ptr<TqCore> keep_alive, drived::Realtime& realtime) {
  realtime.maybe_start_events();
  co_return;
}

}  // namespace

void TqCore::set_event_listener(std::shared_ptr<EventListener> listener) {
  std::shared_ptr<drived::EventSink> sink;
  if (listener) sink = std::make_shared<ListenerSink>(std::move(listener));
  detail::value_or_default([&] { core_->realtime().set_event_listener(std::move(sink)); });
}

std::future<void> TqCore::start_events() {
  return base::spawn_future(start_on_runtime(shared_from_this(), core_->realtime()));
}

void TqCore::stop_events() {
  detail::value_or_default([&] { core_->realtime().stop_events(); });
}

}  // namespace tq
