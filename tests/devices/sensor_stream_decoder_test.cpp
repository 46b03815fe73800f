// The byte decoding of the device streams on its own: no device object, no
// platform, as a fuzz target calls it.
#include <gtest/gtest.h>

#include <vector>

#include "devices/sensor_stream_decoder.h"
#include "devices/tirlo_pulse_usb_device.h"
#include "devices/tirlo_trigger_usb_device.h"

namespace tirlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Next returns one payload at a time and gives false at the end of the block or at a fault, and
// Fault then tells which it was. The size reported is the claimed length when the payload is too
// short, but the number of bytes left when even the header is incomplete, 3 in that case. The huge
// length guards the bounds check: 0xFFFFFFFF plus the 5 header bytes wraps to 4 in 32 bits and
// would seem to fit.
TEST(SensorRecordsTest, SplitsABlockAndNamesWhatEndedIt) {
  struct Case {
    const char* name;
    Bytes block;
    std::vector<size_t> payloads;
    TSensorRecordFault::TKind fault;
    uint64_t size;
  } cases[] = {
      {"two records, one empty", {0x88, 2, 0, 0, 0, 7, 8, 0x88, 0, 0, 0, 0}, {2, 0}, TSensorRecordFault::TKind::None, 0},
      {"no id after a record", {0x88, 1, 0, 0, 0, 7, 0x44, 1, 0, 0, 0, 7}, {1}, TSensorRecordFault::TKind::NoId, 0},
      {"length past the end", {0x88, 100, 0, 0, 0, 1, 2, 3}, {}, TSensorRecordFault::TKind::BadSize, 100},
      {"huge length", {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 1}, {}, TSensorRecordFault::TKind::BadSize, 0xFFFFFFFF},
      {"header cut off", {0x88, 1, 0}, {}, TSensorRecordFault::TKind::BadSize, 3},
      {"empty block", {}, {}, TSensorRecordFault::TKind::None, 0},
  };
  for (const Case& c : cases) {
    TSensorRecords records(c.block);
    std::vector<size_t> sizes;
    std::span<const uint8_t> payload;
    while (records.Next(payload)) sizes.push_back(payload.size());
    // An empty payload is still a record, so the caller has to go by the result of Next and not by
    // the payload size.
    EXPECT_EQ(sizes, c.payloads) << c.name;
    EXPECT_EQ(records.Fault().Kind, c.fault) << c.name;
    EXPECT_EQ(records.Fault().Size, c.size) << c.name;
    EXPECT_FALSE(records.Next(payload)) << c.name;  // a fault ends the block for good
  }
}

TEST(SensorFrameDecodingTest, FieldsAndSizes) {
  Bytes frame(47, 0);
  frame[0] = 0x01;                                                  // counter
  frame[5] = 0x02;                                                  // sample counter 0x200
  frame[8] = 0x03;                                                  // piezo index
  frame[12] = 0x34, frame[13] = 0x12;                               // piezo level
  // The amplitudes start at offset 14, so the eighth is at 42. Its bytes 00 00 C0 3F form
  // 0x3FC00000, which is 1.5 as a float.
  frame[14 + 4 * 7 + 2] = 0xC0, frame[14 + 4 * 7 + 3] = 0x3F;       // last amplitude 1.5
  frame[46] = 0x05;
  auto f = DecodeSensorFrame(frame);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Counter, 1u);
  EXPECT_EQ(f->SampleCounter, 0x200u);
  EXPECT_EQ(f->PiezoIndex, 3u);
  EXPECT_EQ(f->PiezoLevel, 0x1234);
  EXPECT_EQ(f->Amp[7], 1.5f);
  EXPECT_EQ(f->Amp[0], 0.0f);
  EXPECT_EQ(f->OffScaleBits, 5);

  Bytes legacy(93, 0);
  // Each channel takes 16 bytes and each LED in it 8, the real part before the imaginary one, so
  // this word is at 32 + 8 + 4 = 44. Its value 0xFFFFFFFE must be read as signed, -2.
  legacy[16 * 2 + 8 + 4] = 0xFE, legacy[16 * 2 + 8 + 5] = 0xFF;    // channel 2, LED 1, im
  legacy[16 * 2 + 8 + 6] = 0xFF, legacy[16 * 2 + 8 + 7] = 0xFF;
  legacy[64] = 0x66;
  // The bitmap starts at 68, after the piezo word, so the last byte of the frame is its element
  // 24.
  legacy[92] = 0x99;
  auto l = DecodeLegacyFrame(legacy);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->ch[2][1].im, -2);
  EXPECT_EQ(l->ch[2][1].re, 0);
  EXPECT_EQ(l->pieso, 0x66u);
  EXPECT_EQ(l->PiesoBitmap[24], 0x99);

  // Both decoders demand the exact size: one byte too few or too many gives no frame rather than a
  // partly filled one.
  for (size_t n : {0, 46, 48, 92, 94}) {
    Bytes b(n, 0);
    EXPECT_FALSE(DecodeSensorFrame(b)) << n;
    EXPECT_FALSE(DecodeLegacyFrame(b)) << n;
  }
  // The output size sets how many bytes are needed: two samples take four, and three bytes are
  // refused.
  uint16_t samples[2];
  EXPECT_TRUE(DecodeOscSamples(Bytes{1, 2, 3, 4}, samples));
  EXPECT_EQ(samples[1], 0x0403);
  EXPECT_FALSE(DecodeOscSamples(Bytes{1, 2, 3}, samples));
}

// The decoder alone: bulk pieces of an older sensor, then oscilloscope mode.
TEST(SensorStreamDecoderTest, CutsFramesOutOfBlocks) {
  TSensorStreamDecoder decoder;
  const TSensorStreamFormat legacy{false, true, false};
  Bytes frame(93, 0);
  frame[64] = 42;
  // The first piece alone completes nothing, so the result is false and no frame is held; the 30
  // bytes below bring it to 93.
  EXPECT_FALSE(decoder.TakeBulkBlock({frame.data(), 63}, legacy));
  EXPECT_EQ(decoder.FramesHeld(legacy), 0);
  EXPECT_TRUE(decoder.TakeBulkBlock({frame.data() + 63, 30}, legacy));
  ASSERT_EQ(decoder.FramesHeld(legacy), 1);
  auto f = decoder.TakeLegacyFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pieso, 42u);
  EXPECT_FALSE(decoder.TakeLegacyFrame());

  const TSensorStreamFormat osc{true, true, true};
  // The header announces 10 bytes and none follow. The fault must leave nothing behind that would
  // shift the samples sent next.
  EXPECT_EQ(decoder.TakeReaderBlock(Bytes{0x88, 10, 0, 0, 0}, osc).Kind, TSensorRecordFault::TKind::BadSize);
  const Bytes samples{1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
  EXPECT_TRUE(decoder.TakeBulkBlock(samples, osc));
  // Five samples make two frames of two with one left over. Skipping one frame removes samples 1
  // and 2, so the next frame holds 3 and 4.
  EXPECT_EQ(decoder.OscFramesHeld(2), 2);
  decoder.SkipOscFrames(1, 2);
  uint16_t out[2];
  ASSERT_TRUE(decoder.TakeOscFrame(out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_FALSE(decoder.TakeOscFrame(out));  // one sample left
  decoder.SkipOscFrames(100, 1);             // no more than are held
  EXPECT_EQ(decoder.Fifo().Count(), 0);
  // Skipping on request is not a loss, so neither drop counter moves.
  EXPECT_EQ(decoder.DroppedFrames() + decoder.DroppedSamples(), 0u);
}

TEST(EventSampleDecodingTest, TriggerAndClipSamples) {
  // The first two bytes form 0x9234, and the level is its lower 15 bits, 0x1234. A third byte does
  // not prevent decoding, but a single byte is too short.
  auto trigger = DecodeTriggerSample(Bytes{0x34, 0x92, 0xFF});
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->Level, 0x1234);
  EXPECT_FALSE(trigger->Valid);
  EXPECT_FALSE(DecodeTriggerSample(Bytes{0x34}));
  // Two words, low byte first, the LED before the pulse: FF 0F is 4095 and 01 00 is 1.
  auto clip = DecodeClipSample(Bytes{0xFF, 0x0F, 0x01, 0x00});
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->Led, 4095);
  EXPECT_EQ(clip->Pulse, 1);
  EXPECT_FALSE(DecodeClipSample(Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tirlo
