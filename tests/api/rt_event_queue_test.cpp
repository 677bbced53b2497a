// The realtime event queue's limits: past either one it holds a single "rt.disconnected" in
// place of everything, and drops what comes until the next link's sending end is made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tq/api/realtime/rt_event_queue.hpp"

namespace tq::api {
namespace {

RtEvent event_at(std::string at) {
  return RtEvent{.event = "chat.message", .account_id = {}, .thread_id = {}, .at = std::move(at)};
}

// What the queue holds, taken: the core's events by name, the others by their "at".
std::vector<std::string> drain(RtEventQueue& queue) {
  std::vector<std::string> names;
  while (auto event = queue.try_next()) names.push_back(event->event == "chat.message" ? event->at : event->event);
  return names;
}

TEST(RtEventQueueTest, PastEitherLimitItHoldsOneDisconnectedAndDropsUntilTheNextSender) {
  struct Case {
    const char* name;
    RtQueueLimits limits;
    std::size_t text_bytes;  // of each event's "at"
  };
  const Case cases[] = {
      {"three events", {.events = 3, .bytes = std::size_t{1} << 20}, 1},
      {"three events' bytes", {.events = 100, .bytes = 3 * (sizeof(RtEvent) + 12 + 1000)}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtEventQueue queue(c.limits);
    const auto sender = queue.sender();
    const auto text = [&](char mark) { return std::string(c.text_bytes, mark); };
    EXPECT_EQ(sender.send(event_at(text('a'))), RtSent::queued);
    EXPECT_EQ(sender.send(event_at(text('b'))), RtSent::queued);
    ASSERT_EQ(queue.try_next()->at, text('a')) << "a taken event frees its room";
    EXPECT_EQ(sender.send(event_at(text('c'))), RtSent::queued);
    EXPECT_EQ(sender.send(event_at(text('d'))), RtSent::queued);
    EXPECT_EQ(sender.send(event_at(text('e'))), RtSent::overflowed);
    EXPECT_EQ(sender.send(event_at(text('f'))), RtSent::dropped);
    EXPECT_EQ(sender.send(rt_connected_event()), RtSent::dropped);
    EXPECT_EQ(drain(queue), std::vector<std::string>{"rt.disconnected"});

    const auto next_link = queue.sender();
    EXPECT_EQ(next_link.send(rt_connected_event()), RtSent::queued);
    EXPECT_EQ(next_link.send(event_at(text('g'))), RtSent::queued);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"rt.connected", text('g')}));
  }
}

}  // namespace
}  // namespace tq::api
