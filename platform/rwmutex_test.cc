/*
 * Checks that asking for the write lock while reading aborts instead of hanging.
 */
#include "platform/rwmutex.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RWMutexDeathTest, WriteLockWhileReading) {
  // The mutex lives in the child process, so the parent never holds it.
  EXPECT_DEATH(
      {
        RWMutex mu;
        mu.lock_shared();
        mu.lock();
      },
      "platform: RWMutex.lock by a thread that holds it");
}

}  // namespace
}  // namespace platform
