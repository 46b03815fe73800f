/*
 * Checks two buffers between a producer and a consumer. TFifo is a byte ring that keeps one slot
 * free and, when a write does not fit, gives up old data for new and counts the overflow.
 * TPointsQueue collects points under concurrent adds and hands over what it holds as one batch,
 * leaving itself empty.
 */
#include "common/fifo.h"
#include "common/points_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace tirlo {
namespace {

// Counts up from start in uint8_t, so values wrap after 255 and long sequences repeat every 256
// bytes.
std::vector<uint8_t> Sequence(int n, int start = 0) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<uint8_t>(start));
  return v;
}

TEST(FifoTest, HoldsOneByteLessThanItsSize) {
  TFifo fifo;
  EXPECT_EQ(fifo.Size(), 1024);
  auto data = Sequence(1023);
  fifo.Write(data.data(), 1023);
  EXPECT_EQ(fifo.OverflowCount(), 0);
  EXPECT_EQ(fifo.Avail(), 0);
  EXPECT_EQ(fifo.Count(), 1023);
}

TEST(FifoTest, WriteLargerThanAvailCountsOneOverflowAndKeepsARing) {
  TFifo fifo;
  fifo.SetSize(16);
  auto data = Sequence(10);
  fifo.Write(data.data(), 10);
  // A ring of 16 holds 15 bytes, so after 10 there is room for 5 and the next 10 must overflow.
  ASSERT_EQ(fifo.Avail(), 5);
  auto more = Sequence(10, 100);
  // The return value is the full length asked for even though the write overflowed; callers learn
  // of the loss from OverflowCount().
  EXPECT_EQ(fifo.Write(more.data(), 10), 10);
  EXPECT_EQ(fifo.OverflowCount(), 1);
  EXPECT_LE(fifo.Count(), 15);
  std::vector<uint8_t> out(16);
  int n = fifo.Read(out.data(), 16);
  // The newest bytes survive, in order.
  EXPECT_EQ(out[n - 1], 109);
}

// What an overflowing write stores: the bytes held before are dropped and the
// newest bytes of the write are kept, at most Size() - 1 of them.
TEST(FifoTest, OverflowingWriteKeepsOnlyTheNewestBytesOfTheWrite) {
  TFifo fifo;
  fifo.SetSize(16);
  auto held = Sequence(10);
  fifo.Write(held.data(), 10);
  auto more = Sequence(10, 100);
  fifo.Write(more.data(), 10);
  std::vector<uint8_t> out(10);
  ASSERT_EQ(fifo.Read(out.data(), 16), 10);
  EXPECT_EQ(out, more);
  auto big = Sequence(40, 50);
  fifo.Write(held.data(), 3);
  // With 3 bytes held, 40 more overflow for the second time. The values run from 50 to 89, and the
  // 15 that fit are 75 to 89.
  fifo.Write(big.data(), 40);
  EXPECT_EQ(fifo.OverflowCount(), 2);
  out.resize(15);
  ASSERT_EQ(fifo.Read(out.data(), 16), 15);
  EXPECT_EQ(out, std::vector<uint8_t>(big.end() - 15, big.end()));
}

TEST(FifoTest, WrapsAroundTheEndOfTheStorage) {
  TFifo fifo;
  // Leave one byte at index 973 so the tail stands 50 bytes before the end.
  auto filler = Sequence(974);
  // After this the write index is 974, and 1024 - 974 = 50. The next 100 bytes therefore put
  // data[0..49] at 974..1023 and continue with data[50] at index 0.
  fifo.Write(filler.data(), 974);
  fifo.Skip(973);
  auto data = Sequence(100, 7);
  fifo.Write(data.data(), 100);
  EXPECT_EQ(fifo.OverflowCount(), 0);
  EXPECT_EQ(fifo.Buffer()[1023], data[49]);
  EXPECT_EQ(fifo.Buffer()[0], data[50]);
  std::vector<uint8_t> peek(101), got(101);
  // Check copies without consuming, so the Read after it must return the same 101 bytes.
  EXPECT_EQ(fifo.Check(peek.data(), 101), 101);
  EXPECT_EQ(fifo.Read(got.data(), 101), 101);
  EXPECT_EQ(peek, got);
  EXPECT_EQ(got[0], filler[973]);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1, got.end()), data);
  EXPECT_EQ(fifo.Count(), 0);
  EXPECT_EQ(fifo.Avail(), 1023);
}

TEST(FifoTest, ReadSkipAndSetSize) {
  TFifo fifo;
  auto data = Sequence(4);
  fifo.Write(data.data(), 4);
  std::vector<uint8_t> out(10);
  EXPECT_EQ(fifo.Read(out.data(), 10), 4);
  fifo.Write(data.data(), 4);
  fifo.Skip(100);
  EXPECT_EQ(fifo.Count(), 0);
  fifo.Write(data.data(), 4);
  // Changing the size also drops the 4 bytes still held, so a resize is not a way to grow a ring
  // in use.
  fifo.SetSize(4096);
  EXPECT_EQ(fifo.Count(), 0);
  EXPECT_EQ(fifo.Avail(), 4095);
}

TEST(PointsQueueTest, GetHandsOverTheWholeBatchInOrder) {
  TPointsQueue queue;
  EXPECT_TRUE(queue.Get().empty());
  TQueuedPoint_V1 p;
  p.dwCounter = 1;
  queue.Add(p);
  p.dwCounter = 2;
  queue.Add(p);
  TPointsArray batch = queue.Get();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].dwCounter, 1u);
  EXPECT_EQ(batch[1].dwCounter, 2u);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(PointsQueueTest, ConcurrentAddsLandInExactlyOneBatch) {
  TPointsQueue queue;
  constexpr uint32_t kPoints = 20000;
  std::thread producer([&] {
    TQueuedPoint_V1 p;
    for (uint32_t i = 0; i < kPoints; ++i) {
      p.dwCounter = i;
      queue.Add(p);
    }
  });
  std::vector<uint32_t> seen;
  // Get may return an empty batch while the producer is still working, so the loop polls until as
  // many points as were added have arrived.
  while (seen.size() < kPoints) {
    for (const auto& p : queue.Get()) seen.push_back(p.dwCounter);
  }
  producer.join();
  ASSERT_EQ(seen.size(), kPoints);
  // Comparing value with index catches a lost, doubled or reordered point, which a count alone
  // would not.
  for (uint32_t i = 0; i < kPoints; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
}  // namespace tirlo
