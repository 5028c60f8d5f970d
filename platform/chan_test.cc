/*
 * Both death tests drive a WaitGroup counter to -1, from 0 and from 2, and expect the panic
 * message.
 */
#include "platform/chan.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WaitGroup, NegativeCounterPanics) {
  EXPECT_DEATH(
      {
        WaitGroup wg;
        wg.Done();
      },
      "BUG: negative WaitGroup counter");
  EXPECT_DEATH(
      {
        WaitGroup wg;
        wg.Add(2);
        wg.Add(-3);
      },
      "BUG: negative WaitGroup counter");
}

}  // namespace
}  // namespace platform
