#pragma once
// The optical sensor's receive stream as plain data: blocks from the driver
// read stream or the WinUSB bulk pipe go into the receive FIFO under the
// sensor's intake rules, and whole frames are decoded out of it. No device and
// no I/O: the sensor object feeds it and makes points of the frames, and a
// fuzz target can drive it alone.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_reader.h"
#include "common/fifo.h"

namespace tirlo {

// One frame of the newer sensors (hardware 5 and later).
struct TSensorFrame {
  static constexpr int kSize = 47;
  uint32_t Counter = 0;
  uint32_t SampleCounter = 0;
  uint32_t PiezoIndex = 0;
  uint16_t PiezoLevel = 0;
  std::array<float, 8> Amp{};  // LED 1 channels 0-3, then LED 2 channels 0-3
  uint8_t OffScaleBits = 0;    // channels that were off scale
};

// One channel of an older-format frame for one LED: the demodulated signal.
struct TUsbFrameSignal {
  int32_t re = 0;
  int32_t im = 0;
};

// The frame of the older sensors (hardware 1-4): 93 bytes, sent as a piece of
// 63 bytes followed by a piece of 30.
struct TUsbFrame {
  static constexpr int kSize = 93;
  static constexpr int kFirstPiece = 63;
  static constexpr int kSecondPiece = 30;
  std::array<std::array<TUsbFrameSignal, 2>, 4> ch{};  // [channel][LED]
  uint32_t pieso = 0;
  std::array<uint8_t, 25> PiesoBitmap{};
};

// One frame from exactly its bytes; nullopt for any other size.
std::optional<TSensorFrame> DecodeSensorFrame(std::span<const uint8_t> bytes);
std::optional<TUsbFrame> DecodeLegacyFrame(std::span<const uint8_t> bytes);
// Little-endian 16-bit samples; false unless bytes hold exactly out.size() samples.
bool DecodeOscSamples(std::span<const uint8_t> bytes, std::span<uint16_t> out);

// How a records block went wrong; the sensor reports it to the debug output.
struct TSensorRecordFault {
  enum class TKind { None, NoId, BadSize };
  TKind Kind = TKind::None;
  // BadSize: the length the record announced, or the bytes left when even
  // its header is cut off.
  uint64_t Size = 0;
};

// The records of a driver read-stream block: id 0x88, a 32-bit length, then
// that many payload bytes, one after the other.
class TSensorRecords {
 public:
  static constexpr uint8_t kId = 0x88;
  static constexpr int kHeaderSize = 5;

  explicit TSensorRecords(std::span<const uint8_t> block) : fReader(block) {}
  // The next record's payload; false at the end of the block or at a
  // malformed record, which ends the block (Fault()).
  bool Next(std::span<const uint8_t>& payload);
  const TSensorRecordFault& Fault() const { return fFault; }

 private:
  TByteReader fReader;
  TSensorRecordFault fFault;
};

// What the sensor sends, by its generation, firmware and mode.
struct TSensorStreamFormat {
  bool NewHardware = true;  // 47-byte frames; otherwise 93-byte frames in two pieces
  bool Records = true;      // driver read-stream blocks hold records, not bare stream bytes
  bool OscMode = false;     // 16-bit oscilloscope samples instead of frames
};

class TSensorStreamDecoder {
 public:
  static constexpr int kFifoSize = 4096;

  TSensorStreamDecoder() { fFifo.SetSize(kFifoSize); }

  // A block from the driver read stream (records, or bare stream bytes for
  // older firmware). A malformed record ends the block; the records before it
  // are kept.
  TSensorRecordFault TakeReaderBlock(std::span<const uint8_t> block, const TSensorStreamFormat& format);
  // A block from the WinUSB bulk pipe; true when it was taken as data that may
  // complete frames (the caller then cuts them out), false when it was dropped
  // or waits for its second piece.
  bool TakeBulkBlock(std::span<const uint8_t> block, const TSensorStreamFormat& format);

  // Whole frames held: 47-byte frames for newer hardware, 93-byte ones below.
  int FramesHeld(const TSensorStreamFormat& format) const;
  // The oldest frame, taken out; nullopt when no whole frame is held.
  std::optional<TSensorFrame> TakeFrame();
  std::optional<TUsbFrame> TakeLegacyFrame();
  // Drops the n oldest frames unread.
  void SkipFrames(int n, const TSensorStreamFormat& format);
  // Whole oscilloscope frames of `samples` samples held.
  int OscFramesHeld(size_t samples) const;
  // The oldest oscilloscope frame into `samples`; false when none is held.
  bool TakeOscFrame(std::span<uint16_t> samples);
  void SkipOscFrames(int n, size_t samples);

  void Clear() { fFifo.Clear(); }
  const TFifo& Fifo() const { return fFifo; }
  // Frames (and, in oscilloscope mode, samples) dropped for want of room in
  // the FIFO: the held ones when a piece no longer fits, and the oldest ones
  // of a block larger than the FIFO. Broken frames dropped to resynchronise
  // are not counted.
  uint64_t DroppedFrames() const { return fDroppedFrames; }
  uint64_t DroppedSamples() const { return fDroppedSamples; }

 private:
  void TakeRecord(std::span<const uint8_t> payload, const TSensorStreamFormat& format);
  void TakeRawBlock(std::span<const uint8_t> block, const TSensorStreamFormat& format);
  // Clears the FIFO when n more bytes would not fit, counting what it held.
  void MakeRoom(size_t n, const TSensorStreamFormat& format) {
    if (n > static_cast<size_t>(fFifo.Avail())) DropHeld(format);
  }
  void DropHeld(const TSensorStreamFormat& format);
  // Writes bytes that start at a unit boundary; when they are more than the
  // FIFO holds, the oldest whole units are dropped and counted.
  void Put(std::span<const uint8_t> bytes, const TSensorStreamFormat& format) {
    if (bytes.size() <= static_cast<size_t>(fFifo.Avail())) fFifo.Write(bytes.data(), static_cast<int>(bytes.size()));
    else PutOversized(bytes, format);
  }
  void PutOversized(std::span<const uint8_t> bytes, const TSensorStreamFormat& format);
  void CountDropped(size_t units, const TSensorStreamFormat& format);
  // The oldest frame of type F, decoded in place when it lies in one piece.
  template <typename F, typename Decode>
  std::optional<F> TakeDecoded(Decode decode);

  TFifo fFifo;
  std::vector<uint8_t> fOscBytes;  // one oscilloscope frame as received
  uint64_t fDroppedFrames = 0;
  uint64_t fDroppedSamples = 0;
};

}  // namespace tirlo
