#include "events/event_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dokel::events {
namespace {

using namespace std::chrono_literals;
using PopOutcome = EventQueue::PopOutcome;

HelperEvent numbered(int n) {
  return HelperEvent{kCardInserted, "akis", static_cast<std::uint64_t>(n), {}, {}, {}, {}};
}

// Everything queued right now, oldest first.
std::vector<std::uint64_t> drain(EventQueue& queue) {
  std::vector<std::uint64_t> slots;
  for (;;) {
    auto popped = queue.popFor(0ms);
    if (popped.outcome != PopOutcome::event) return slots;
    slots.push_back(popped.event.SlotID);
  }
}

TEST(EventHubTest, HoldsAtMost32SubscribersAndFreesASlotOnUnsubscribe) {
  EventHub hub;
  std::vector<std::shared_ptr<EventQueue>> queues;
  for (std::size_t i = 0; i < EventHub::kMaxSubscribers; ++i) {
    auto queue = hub.subscribe();
    ASSERT_NE(queue, nullptr) << i;
    queues.push_back(queue);
  }
  EXPECT_EQ(hub.subscribe(), nullptr);
  EXPECT_EQ(hub.subscriberCount(), 32u);

  hub.unsubscribe(queues[5]);
  EXPECT_EQ(queues[5]->popFor(0ms).outcome, PopOutcome::closed);
  hub.unsubscribe(queues[5]);  // no longer subscribed: nothing happens
  EXPECT_EQ(hub.subscriberCount(), 31u);
  EXPECT_NE(hub.subscribe(), nullptr);
  EXPECT_EQ(hub.subscribe(), nullptr);
}

TEST(EventHubTest, FullQueueLosesOnlyItsOwnEventsAndStaysSubscribed) {
  EventHub hub;
  auto stalled = hub.subscribe();
  auto reading = hub.subscribe();
  std::vector<std::uint64_t> read;
  for (int n = 1; n <= 20; ++n) {
    hub.publish(numbered(n));
    for (auto slot : drain(*reading)) read.push_back(slot);
  }
  std::vector<std::uint64_t> all, first16;
  for (std::uint64_t n = 1; n <= 20; ++n) all.push_back(n);
  for (std::uint64_t n = 1; n <= 16; ++n) first16.push_back(n);
  EXPECT_EQ(read, all);
  EXPECT_EQ(drain(*stalled), first16);

  hub.publish(numbered(21));  // room again: the slow subscriber was not dropped
  EXPECT_EQ(drain(*stalled), std::vector<std::uint64_t>{21});
  EXPECT_EQ(hub.subscriberCount(), 2u);
}

TEST(EventHubTest, CloseEndsEveryQueueAtOnceAndRefusesNewSubscribers) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.publish(numbered(7));
  hub.close();

  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_EQ(hub.subscribe(), nullptr);
  for (auto& queue : {a, b}) {
    // At once, not after 10 s, and before the event still queued: no stream writes any more.
    EXPECT_EQ(queue->popFor(10s).outcome, PopOutcome::closed);
  }
  hub.publish(numbered(8));  // nobody left; must not reach the closed queues
  EXPECT_EQ(a->popFor(0ms).outcome, PopOutcome::closed);
  hub.unsubscribe(a);  // after close: nothing happens
  hub.close();
}

TEST(EventQueueTest, WaitEndsWithTheTimeOutWhenNothingArrives) {
  EventQueue queue(2);
  EXPECT_EQ(queue.popFor(1ms).outcome, PopOutcome::timedOut);
}

TEST(EventHubTest, PublishToHandsEventsToTheHub) {
  auto hub = std::make_shared<EventHub>();
  auto queue = hub->subscribe();
  PublishFn publish = publishTo(hub);
  publish(numbered(3));
  EXPECT_EQ(drain(*queue), std::vector<std::uint64_t>{3});
}

}  // namespace
}  // namespace dokel::events
