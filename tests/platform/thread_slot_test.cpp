/*
 * Checks that ThreadShared hands each thread one object of its own and drops its reference when
 * the thread ends. The probe's destructor counts releases in two globals, which the tests set back
 * to zero first and read only after joining the threads.
 */
#include "platform/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tirlo {
namespace {

// Counts the objects released, and checks each was still whole then: a
// release working on freed storage finds its mark overwritten.
std::atomic<int> gReleased{0};
std::atomic<int> gReleasedWhole{0};
constexpr uint64_t kMark = 0x5eed'1234'abcd'0042;

struct TProbe {
  uint64_t Mark = kMark;
  std::vector<int> Payload = std::vector<int>(64, 7);
  ~TProbe() {
    ++gReleased;
    // Both the plain field and the heap-backed vector are looked at, so damage to either keeps
    // this count below gReleased.
    if (Mark == kMark && Payload.size() == 64) ++gReleasedWhole;
  }
};

TEST(ThreadSharedTest, EachThreadHasItsOwnObjectReleasedWhenTheThreadEnds) {
  gReleased = 0;
  gReleasedWhole = 0;
  // Only the raw pointer is kept, so the test adds no reference of its own.
  TProbe* mine = ThreadShared<TProbe>().get();
  EXPECT_EQ(ThreadShared<TProbe>().get(), mine) << "one object per thread";

  constexpr int kThreads = 50;
  std::vector<std::thread> threads;
  std::atomic<int> distinct{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      // Threads are compared with the main thread's object only, since that one stays alive
      // throughout; one ended thread's address may be reused by the next.
      if (ThreadShared<TProbe>().get() != mine) ++distinct;
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(distinct, kThreads);
  // Exactly 50: the main thread's own object is still held and must not be counted.
  EXPECT_EQ(gReleased, kThreads);
  EXPECT_EQ(gReleasedWhole, kThreads);
}

TEST(ThreadSharedTest, AnObjectHeldElsewhereOutlivesItsThread) {
  gReleased = 0;
  std::shared_ptr<TProbe> kept;
  // The temporary thread is joined at once, so its slot is already gone when the count is read,
  // and kept holds the last reference.
  std::thread([&] { kept = ThreadShared<TProbe>(); }).join();
  EXPECT_EQ(gReleased, 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Mark, kMark);
  kept.reset();
  EXPECT_EQ(gReleased, 1);
}

}  // namespace
}  // namespace tirlo
