/*
 * Checks who owns a heap block as it passes through a payload buffer, and that a payload view
 * merely points at its bytes. A buffer records both the payload and the block around it; assign()
 * fills it, takeFrom() moves the block to another buffer, and release() hands the payload to the
 * caller, who then has to delete it. Blocks come from new[], so they must be freed through their
 * first byte.
 */
#include "common/picture/payload_buffer.h"

#include <cstring>

#include <gtest/gtest.h>

namespace h264 {
namespace {

uint8_t* block(uint32_t size, uint8_t first = 1) {
  auto* bytes = new uint8_t[size];
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(first + i);
  }
  return bytes;
}

TEST(PayloadBufferTest, AssignDefaultsAndKeepsTheSameBlock) {
  PayloadBuffer buffer;
  uint8_t* owner = block(8);
  buffer.assign(owner, 8);
  EXPECT_EQ(buffer.getOwner(), owner);
  EXPECT_EQ(buffer.getOwnerSize(), 8u);
  // The same block again, with the payload inside it: nothing is freed (the sanitizer would see a double free).
  buffer.assign(owner + 2, 4, owner, 8);
  EXPECT_EQ(buffer.getData(), owner + 2);
  EXPECT_EQ(buffer.getSize(), 4u);
  // Taking from itself must leave the block in place.
  buffer.takeFrom(buffer);
  EXPECT_EQ(buffer.getData(), owner + 2);
}

TEST(PayloadBufferTest, TakeFromMovesTheBlock) {
  PayloadBuffer source;
  PayloadBuffer target;
  target.assign(block(3), 3);
  uint8_t* owner = block(5);
  source.assign(owner, 5);
  target.takeFrom(source);
  EXPECT_EQ(target.getData(), owner);
  EXPECT_EQ(target.getSize(), 5u);
  EXPECT_EQ(source.getData(), nullptr);
  EXPECT_EQ(source.getSize(), 0u);
}

TEST(PayloadBufferTest, ReleaseHandsOutABlockThatStartsWithThePayload) {
  {
    PayloadBuffer buffer;
    uint8_t* owner = block(6);
    buffer.assign(owner, 6);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    buffer.release(data, size);
    EXPECT_EQ(data, owner);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer.getSize(), 0u);
    delete[] data;
  }
  {
    PayloadBuffer buffer;
    uint8_t* owner = block(6, 10);
    // The payload starts 2 bytes into the block, at 12 of 10..15. delete[] could not take that
    // address, so release() has to return the start of a block with 12, 13, 14 at its front.
    buffer.assign(owner + 2, 3, owner, 6);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    buffer.release(data, size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 3u);
    const uint8_t expected[3] = {12, 13, 14};
    EXPECT_EQ(std::memcmp(data, expected, 3), 0);
    EXPECT_EQ(buffer.getSize(), 0u);
    delete[] data;
  }
  {
    PayloadBuffer buffer;
    uint8_t* owner = block(4);
    buffer.assign(owner + 1, 0, owner, 4);
    // Non-null and non-zero on entry, so that the checks below show release() overwriting both for
    // an empty payload.
    uint8_t* data = owner;
    uint32_t size = 7;
    buffer.release(data, size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  }
}

TEST(PayloadViewTest, DefaultsOwnerAndOwnerSize) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  PayloadView view;
  view.init(bytes + 1, 3);
  PayloadView copy;
  view.copyTo(copy);
  EXPECT_EQ(copy.getData(), bytes + 1);
  EXPECT_EQ(copy.getOwner(), bytes + 1);
  EXPECT_EQ(copy.getSize(), 3u);
  EXPECT_EQ(copy.getOwnerSize(), 3u);
  EXPECT_EQ(copy.clear(), StatusCode::Ok);
  EXPECT_EQ(copy.getData(), nullptr);
}

}  // namespace
}  // namespace h264
