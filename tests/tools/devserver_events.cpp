// The dev server's event fan-out: a stream that stops reading is dropped
// once its queue is full; the others get every event.
#include <gtest/gtest.h>

#include "event_hub.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DevServerEventHub, AClientThatFallsBehindIsDroppedAndTheOthersKeepEverything) {
  devserver::EventHub hub(64 * 1024);
  auto stalled = hub.subscribe();
  auto reading = hub.subscribe();
  const std::string payload(1000, 'x');
  size_t received = 0;
  for (int i = 0; i < 1000; ++i) {
    hub.publish("codex-acp://run", payload);
    auto e = reading->next(0ms);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->json.size(), payload.size());
    ++received;
  }
  EXPECT_EQ(received, 1000u);
  EXPECT_FALSE(reading->closed());
  // The stalled stream holds nothing and ends.
  EXPECT_TRUE(stalled->dropped());
  EXPECT_TRUE(stalled->closed());
  EXPECT_EQ(stalled->next(0ms), nullptr);
}

}  // namespace
