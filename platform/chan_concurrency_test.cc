/*
 * Exercises the queues, Select and WaitGroup, with real threads where blocking matters. The first
 * tests fix the rules of a single queue: hand-over at capacity 0, refusal when full, draining
 * after a close. The Select tests check which branch runs and which index Wait returns, and the
 * stress test has three consumers race four producers over two queues. Short sleeps give a thread
 * time to block before the main thread acts.
 */
#include "platform/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Chan, UnbufferedSendWaitsForTheReceiver) {
  Chan<int> ch(0);
  int v = 1;
  EXPECT_FALSE(ch.TrySend(v)) << "no receiver is waiting";
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load()) << "a hand-over completes only when taken";
  EXPECT_EQ(ch.Recv(), 7);
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, BufferedQueueHoldsCapacityValues) {
  Chan<std::string> ch(1);
  std::string a = "a", b = "b";
  EXPECT_TRUE(ch.TrySend(a));
  EXPECT_FALSE(ch.TrySend(b));
  EXPECT_EQ(b, "b") << "a refused value is left in place";
  EXPECT_EQ(ch.Len(), 1u);
  std::optional<std::string> out;
  EXPECT_TRUE(ch.TryRecv(out));
  EXPECT_EQ(out, "a");
  // The buffer is empty but the queue open, so a receive would have to wait; `out` is left
  // untouched.
  EXPECT_FALSE(ch.TryRecv(out));
}

TEST(Chan, CloseDrainsThenWakesEveryone) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::thread blockedSender([&] { EXPECT_FALSE(ch.Send(2)) << "closed while waiting"; });
  // Gives the sender time to block on the full buffer. Should it run late, Send meets closed_ and
  // still returns false.
  std::this_thread::sleep_for(20ms);
  // The queued value survives the close; the waiting sender's does not.
  ch.Close();
  blockedSender.join();
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_FALSE(ch.Send(3));
  ch.Close();  // harmless

  Chan<int> empty(0);
  std::thread blockedReceiver([&] { EXPECT_EQ(empty.Recv(), std::nullopt); });
  std::this_thread::sleep_for(20ms);
  empty.Close();
  blockedReceiver.join();
}

TEST(Select, PicksTheReadyBranchTimeoutAndDefault) {
  Chan<int> a(1), b(1);
  ASSERT_TRUE(b.Send(5));
  int got = 0;
  // Branch 0 finds a empty and branch 1 takes the 5, so got becomes 5 * 10 = 50. Both queues are
  // open, so v holds a value when dereferenced.
  int idx = Select().Recv(a, [&](std::optional<int> v) { got = *v; }).Recv(b, [&](std::optional<int> v) { got = *v * 10; }).Wait();
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(got, 50);

  bool timedOut = false;
  idx = Select().Recv(a, [&](auto) {}).Timeout(10ms, [&] { timedOut = true; }).Wait();
  EXPECT_EQ(idx, -1);
  EXPECT_TRUE(timedOut);
  // After a timeout the select's registration is gone: a later send is not swallowed.
  ASSERT_TRUE(a.Send(9));
  EXPECT_EQ(a.Recv(), 9);

  bool dflt = false;
  EXPECT_EQ(Select().Recv(a, [&](auto) {}).Default([&] { dflt = true; }).Wait(), -1);
  EXPECT_TRUE(dflt);

  bool ok = false;
  EXPECT_EQ(Select().Send(a, 4, [&](bool s) { ok = s; }).Wait(), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(a.Recv(), 4);
}

TEST(Select, SignalWakesAWaitingSelectAndSendToClosedFails) {
  Chan<int> work(0);
  Signal closing;
  std::atomic<int> which{-2};
  std::thread t([&] {
    which = Select().Recv(work, [](auto) {}).Recv(closing.chan(), [](auto) {}).Wait();
  });
  // Whether the select is already asleep or starts after the close, branch 1 fires, since nothing
  // is sent on work.
  std::this_thread::sleep_for(20ms);
  closing.Close();
  t.join();
  EXPECT_EQ(which.load(), 1);
  EXPECT_TRUE(closing.Closed());
  closing.Wait();  // returns at once once closed

  work.Close();
  bool sent = true;
  Select().Send(work, 1, [&](bool s) { sent = s; }).Wait();
  EXPECT_FALSE(sent);
}

// Many producers and consumers over two hand-over queues: every value arrives exactly once.
TEST(Select, StressEveryValueDeliveredOnce) {
  constexpr int kProducers = 4, kPerProducer = 2000;
  Chan<int> left(0), right(1);
  Signal done;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  WaitGroup consumers;
  for (int c = 0; c < 3; c++) {
    // Counted before the thread starts, so the Wait below cannot see zero while a consumer has yet
    // to run.
    consumers.Add();
    std::thread([&] {
      for (bool stop = false; !stop;) {
        Select()
            .Recv(left, [&](std::optional<int> v) { if (v) { sum += *v; count++; } })
            .Recv(right, [&](std::optional<int> v) { if (v) { sum += *v; count++; } })
            .Recv(done.chan(), [&](auto) { stop = true; })
            .Wait();
      }
      consumers.Done();
    }).detach();
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      // Parity splits the load: with p = 0, odd i go left and even i go right, 1000 values each.
      for (int i = 1; i <= kPerProducer; i++) ASSERT_TRUE(((i + p) % 2 ? left : right).Send(i));
    });
  }
  for (auto& t : producers) t.join();
  // Unbuffered sends have been taken; the buffered queue may still hold one value.
  while (right.Len() > 0) std::this_thread::sleep_for(1ms);
  done.Close();
  // A consumer may have taken a value without having added it yet; this holds the totals back
  // until each has left its loop.
  consumers.Wait();
  EXPECT_EQ(count.load(), kProducers * kPerProducer);
  // 4 * 2000 * 2001 / 2 = 8004000.
  EXPECT_EQ(sum.load(), long(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(WaitGroup, WaitsForEveryTask) {
  WaitGroup wg;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; i++) {
    wg.Add();
    std::thread([&] {
      std::this_thread::sleep_for(5ms);
      finished++;
      wg.Done();
    }).detach();
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), 8);
  wg.Wait();  // a zero counter returns at once
}

}  // namespace
}  // namespace platform
