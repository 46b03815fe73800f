// The optical sensor's stream decoder alone, without a device or a simulated
// machine: the first byte picks the format and the transport, the rest is
// cut into blocks by length bytes, and every whole frame is taken out.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/sensor_stream_decoder.h"

namespace {

constexpr size_t kOscSamples = 64;

void Drain(tirlo::TSensorStreamDecoder& decoder, const tirlo::TSensorStreamFormat& format) {
  if (format.OscMode) {
    std::array<uint16_t, kOscSamples> samples{};
    while (decoder.TakeOscFrame(samples)) {
    }
  } else if (format.NewHardware) {
    while (decoder.TakeFrame()) {
    }
  } else {
    while (decoder.TakeLegacyFrame()) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const tirlo::TSensorStreamFormat format{.NewHardware = (mode & 1) != 0,
                                          .Records = (mode & 2) != 0,
                                          .OscMode = (mode & 4) != 0};
  const bool bulk = (mode & 8) != 0;
  tirlo::TSensorStreamDecoder decoder;
  std::span<const uint8_t> rest(data + 1, size - 1);
  while (!rest.empty()) {
    // A length byte, times 32 so one block can outgrow the FIFO.
    size_t length = std::min<size_t>(rest.size() - 1, size_t{rest[0]} * 32);
    std::span<const uint8_t> block = rest.subspan(1, length);
    rest = rest.subspan(1 + length);
    if (bulk) decoder.TakeBulkBlock(block, format);
    else decoder.TakeReaderBlock(block, format);
    Drain(decoder, format);
  }
  return 0;
}
