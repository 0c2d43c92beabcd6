#include "value/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "value/gc.h"
#include "value/safepoint.h"

namespace morvith::value {
namespace {

using namespace std::chrono_literals;

bool interruptAsked() {
  return (internal::gSafepointRequested.load() & internal::kInterruptAsked) != 0;
}

// What a thread started now reports after the interrupt: taken at the first look, taken again.
std::future<std::pair<bool, bool>> startAndLookAfter(std::shared_future<void> asked) {
  auto result = std::make_shared<std::promise<std::pair<bool, bool>>>();
  auto future = result->get_future();
  StartScriptThread([result, asked] {
    asked.wait();
    bool first = TakeInterrupt();
    result->set_value({first, TakeInterrupt()});
  });
  return future;
}

TEST(InterruptTest, ReachesEveryThreadOfTheGroupOnceAndNoOtherGroup) {
  EnterNewInterruptGroup();
  const uint64_t group = CurrentInterruptGroup().group;
  std::promise<void> ask;
  std::shared_future<void> asked = ask.get_future().share();
  auto sameGroup = startAndLookAfter(asked);
  EnterNewInterruptGroup();  // the thread started next belongs to another group
  auto otherGroup = startAndLookAfter(asked);
  SetCurrentInterruptGroup({group, CurrentInterruptGroup().taken});

  EXPECT_FALSE(TakeInterrupt());
  RequestInterrupt(group);
  EXPECT_TRUE(SafepointRequested());
  ask.set_value();
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_FALSE(TakeInterrupt());
  EXPECT_EQ(sameGroup.get(), std::make_pair(true, false));
  EXPECT_EQ(otherGroup.get(), std::make_pair(false, false));

  // A second request reaches the group again, also inside an interruptible wait.
  EnableInterrupts();
  RequestInterrupt(group);
  EXPECT_FALSE(InterruptibleSleep(600s));
  EXPECT_TRUE(InterruptibleSleep(1ms));

  ClearInterruptRequest();
  EXPECT_FALSE(interruptAsked());
  RequestInterrupt(group);
  ClearInterruptRequest();
  EXPECT_FALSE(TakeInterrupt());  // dropped with the request
  SetCurrentInterruptGroup({});
}

}  // namespace
}  // namespace morvith::value
