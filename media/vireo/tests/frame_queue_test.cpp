// The frame ring: room, wrap-around in every place an entry can be split, damaged entries, and
// entries larger than the reader's buffer; then one producer, one consumer and a resetting third
// thread at once (run under ThreadSanitizer in the sanitizer build).

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "media/vireo/FrameQueue.h"

namespace {

using namespace vireo;

TFrameInfo Info(uint32_t length, uint8_t kind = 1, uint32_t timestamp = 0) {
  TFrameInfo info{};
  info.dataLength = length;
  info.frameKind = kind;
  info.timestamp = timestamp;
  return info;
}

std::vector<uint8_t> Payload(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> p(length);
  for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

struct Queue {
  TFrameQueue q;
  explicit Queue(uint32_t size, int id = 3) { EXPECT_EQ(QueueCreate(&q, "test_que", size, id), 0); }
  ~Queue() { QueueFree(&q); }
  int Push(uint32_t length, uint8_t seed, int type = 1) {
    const auto p = Payload(length, seed);
    const TFrameInfo info = Info(length, 1, seed);
    return QueuePush(&q, &info, q.id, type, p.data());
  }
  // Pops one entry and checks it carries the payload pushed with seed.
  int PopExpect(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> buffer(length + 16);
    int id = -1, type = -1;
    TFrameInfo info{};
    const int r = QueuePop(&q, buffer.data(), static_cast<uint32_t>(buffer.size()), &id, &type, &info);
    if (r < 0) return r;
    EXPECT_EQ(id, q.id);
    EXPECT_EQ(info.dataLength, length);
    EXPECT_EQ(info.timestamp, seed);
    const auto expected = Payload(length, seed);
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data(), length));
    return r;
  }
};

TEST(FrameQueue, CreateRefusesNilAndEmpty) {
  TFrameQueue q;
  EXPECT_EQ(QueueCreate(nullptr, "x", 100, 0), -1);
  EXPECT_EQ(QueueCreate(&q, "x", 0, 0), -1);
  EXPECT_EQ(QueueFree(nullptr), -1);
  EXPECT_EQ(QueueReset(&q), -1);  // no data area
}

TEST(FrameQueue, RoomAndOverflow) {
  Queue q(1000);
  EXPECT_EQ(q.Push(900, 1), 0);
  EXPECT_EQ(q.q.header->bytesInUse, 956u);
  EXPECT_FALSE(q.q.header->overflow);
  EXPECT_EQ(q.Push(10, 2), -1);  // 956 + 66 > 1000
  EXPECT_TRUE(q.q.header->overflow);
  EXPECT_EQ(q.q.header->bytesInUse, 956u);
  EXPECT_EQ(q.PopExpect(900, 1), 0);
  EXPECT_EQ(q.Push(10, 2), 0);
  EXPECT_FALSE(q.q.header->overflow);
}

TEST(FrameQueue, RefusedPushes) {
  Queue q(1000);
  const auto p = Payload(10, 0);
  TFrameInfo zero = Info(0);
  TFrameInfo big = Info(1001);
  TFrameInfo ok = Info(10);
  EXPECT_EQ(QueuePush(&q.q, &zero, 3, 1, p.data()), -1);
  EXPECT_EQ(QueuePush(&q.q, &big, 3, 1, p.data()), -1);
  EXPECT_EQ(QueuePush(&q.q, nullptr, 3, 1, p.data()), -1);
  EXPECT_EQ(QueuePush(&q.q, &ok, 3, 1, nullptr), -1);
  EXPECT_EQ(q.q.header->bytesInUse, 0u);
}

TEST(FrameQueue, EmptyPopChangesNothing) {
  Queue q(1000);
  int type = 77;
  EXPECT_EQ(QueuePop(&q.q, nullptr, 0, nullptr, &type, nullptr), -1);
  EXPECT_EQ(type, 77);
  EXPECT_EQ(q.q.header->readOffset, 0u);
}

// Each row places the write offset so that the next entry wraps at a different point.
struct WrapCase {
  const char* name;
  uint32_t first;   // payload of the entry that moves the offsets forward
  uint32_t second;  // payload of the entry that wraps
  int popResult;    // of the wrapping entry: 1000 when its header is split
};

class FrameQueueWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(FrameQueueWrap, EntryPoppedIntact) {
  const WrapCase& c = GetParam();
  Queue q(1000);
  ASSERT_EQ(q.Push(c.first, 1), 0);
  ASSERT_EQ(q.PopExpect(c.first, 1), 0);
  ASSERT_EQ(q.Push(c.second, 2), 0);
  EXPECT_EQ(q.q.header->bytesInUse, 56 + c.second);
  EXPECT_EQ(q.PopExpect(c.second, 2), c.popResult);
  EXPECT_EQ(q.q.header->bytesInUse, 0u);
  EXPECT_EQ(q.q.header->readOffset, q.q.header->writeOffset % 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameQueueWrap,
                         testing::Values(
                             // 944 + 56 = 1000: the next entry starts at offset 0
                             WrapCase{"EndsAtEnd", 944, 100, 0},
                             // the header fits, the payload wraps
                             WrapCase{"PayloadSplit", 800, 300, 0},
                             // the header ends exactly at the end, the whole payload at 0
                             WrapCase{"HeaderEndsAtEnd", 888, 100, 0},
                             // the header itself wraps
                             WrapCase{"HeaderSplit", 910, 100, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameQueue, EntriesEndingAtTheEndThenOneMoreStartsAtZero) {
  Queue q(1000);
  ASSERT_EQ(q.Push(444, 1), 0);  // 500
  ASSERT_EQ(q.Push(444, 2), 0);  // 1000: exactly full
  EXPECT_EQ(q.q.header->writeOffset, 1000u);
  EXPECT_EQ(q.Push(1, 3), -1);
  ASSERT_EQ(q.PopExpect(444, 1), 0);
  ASSERT_EQ(q.Push(100, 4), 0);
  EXPECT_EQ(q.q.header->writeOffset, 156u);
  EXPECT_EQ(q.q.header->bytesInUse, 500u + 156u);
  EXPECT_EQ(q.PopExpect(444, 2), 0);
  EXPECT_EQ(q.PopExpect(100, 4), 0);
}

TEST(FrameQueue, DamagedMarkerEmptiesTheQueue) {
  Queue q(1000);
  ASSERT_EQ(q.Push(100, 1), 0);
  ASSERT_EQ(q.Push(100, 2), 0);
  q.q.data[8] ^= 0xFF;  // the first entry's marker
  EXPECT_EQ(QueuePop(&q.q, nullptr, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(q.q.header->bytesInUse, 0u);
  EXPECT_EQ(q.q.header->videoCount, 0u);
  EXPECT_EQ(q.Push(10, 5), 0);
  EXPECT_EQ(q.PopExpect(10, 5), 0);
}

TEST(FrameQueue, EntryLargerThanTheBufferIsRemoved) {
  Queue q(4000);
  ASSERT_EQ(q.Push(2000, 1), 0);
  ASSERT_EQ(q.Push(100, 2), 0);
  std::vector<uint8_t> small(1000, 0xAA);
  TFrameInfo info{};
  int type = 0;
  EXPECT_EQ(QueuePop(&q.q, small.data(), 1000, nullptr, &type, &info), -2);
  EXPECT_EQ(info.dataLength, 2000u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(small[0], 0xAA);  // nothing written beyond what the buffer holds, nothing at all
  EXPECT_EQ(q.PopExpect(100, 2), 0);
}

TEST(FrameQueue, VideoCountFollowsVideoEntries) {
  Queue q(2000);
  ASSERT_EQ(q.Push(10, 1, 1), 0);
  ASSERT_EQ(q.Push(10, 2, 2), 0);
  EXPECT_EQ(q.q.header->videoCount, 1u);
  ASSERT_EQ(q.PopExpect(10, 1), 0);
  EXPECT_EQ(q.q.header->videoCount, 0u);
}

TEST(FrameQueue, QueuesOfOneNameAndIdShareTheirMutex) {
  Queue a(100, 5);
  Queue b(100, 5);
  Queue c(100, 6);
  EXPECT_EQ(a.q.mutex, b.q.mutex);
  EXPECT_NE(a.q.mutex, c.q.mutex);
}

// A producer, a consumer and a third thread resetting the queue now and then. Every entry the
// consumer gets must be whole (its payload matches its record); under ThreadSanitizer no race.
TEST(FrameQueue, ResetsFromAThirdThreadNeverTearAnEntry) {
  Queue q(64 * 1024);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> taken{0};
  std::thread producer([&] {
    for (int i = 0; i < 20000; ++i) {
      const uint32_t length = 1 + static_cast<uint32_t>((i * 7919) % 3000);
      const auto p = Payload(length, static_cast<uint8_t>(i));
      const TFrameInfo info = Info(length, 1, static_cast<uint8_t>(i));
      QueuePush(&q.q, &info, 3, 1, p.data());
    }
    done = true;
  });
  std::thread resetter([&] {
    for (int i = 0; !done; ++i) {
      if (i % 2 == 0) {
        QueueReset(&q.q);
      } else {
        QueueRequestReset(&q.q);
      }
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> buffer(4096);
  auto popOne = [&] {
    TFrameInfo info{};
    if (QueuePop(&q.q, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, nullptr, &info) < 0) return false;
    ++taken;
    const auto expected = Payload(info.dataLength, static_cast<uint8_t>(info.timestamp));
    if (std::memcmp(buffer.data(), expected.data(), info.dataLength) != 0) ++bad;
    return true;
  };
  while (!done) {
    if (!popOne()) std::this_thread::yield();
  }
  while (popOne()) {
  }
  producer.join();
  resetter.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(taken, 0);
}

}  // namespace
