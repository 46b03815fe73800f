/*
 * Turns the sensor's received blocks into whole frames or oscilloscope samples. Blocks enter
 * through TakeReaderBlock or TakeBulkBlock, are checked for size and alignment, and wait in one
 * FIFO until a Take call decodes the oldest unit. The FIFO holds no marks between units, so the
 * intake must keep its content starting at a unit boundary and clears it when a broken unit is
 * found. The same format has to be used for intake and removal, because the stored bytes do not
 * tell which kind they are.
 */
#include "devices/sensor_stream_decoder.h"

#include <algorithm>

namespace tirlo {

namespace {

// The size of the FIFO's unit of data: a sample, or a whole frame.
size_t Unit(const TSensorStreamFormat& format) {
  if (format.OscMode) return 2;
  return format.NewHardware ? TSensorFrame::kSize : TUsbFrame::kSize;
}

}  // namespace

// --- frames -------------------------------------------------------------------

std::optional<TSensorFrame> DecodeSensorFrame(std::span<const uint8_t> bytes) {
  // A wrong size is refused before decoding: the fields take 3 * 4 + 2 + 8 * 4 + 1 = 47 bytes.
  std::optional<TSensorFrame> result;
  if (bytes.size() != TSensorFrame::kSize) return result;
  // Decoded in place: this runs for every frame.
  TSensorFrame& f = result.emplace();
  TByteReader r(bytes);
  r.ReadLong(f.Counter);
  r.ReadLong(f.SampleCounter);
  r.ReadLong(f.PiezoIndex);
  r.ReadWord(f.PiezoLevel);
  for (float& a : f.Amp) r.ReadSingle(a);
  r.ReadByte(f.OffScaleBits);
  if (r.Failed()) result.reset();
  return result;
}

std::optional<TUsbFrame> DecodeLegacyFrame(std::span<const uint8_t> bytes) {
  std::optional<TUsbFrame> result;
  if (bytes.size() != TUsbFrame::kSize) return result;
  TUsbFrame& f = result.emplace();
  TByteReader r(bytes);
  // Four channels of two LEDs with 8 bytes each make 64; the 4-byte word and the 25-byte bitmap
  // complete the 93.
  for (auto& channel : f.ch)
    for (TUsbFrameSignal& s : channel) {
      r.ReadInt(s.re);
      r.ReadInt(s.im);
    }
  r.ReadLong(f.pieso);
  r.ReadBytes(f.PiesoBitmap);
  if (r.Failed()) result.reset();
  return result;
}

bool DecodeOscSamples(std::span<const uint8_t> bytes, std::span<uint16_t> out) {
  if (bytes.size() != 2 * out.size()) return false;
  TByteReader r(bytes);
  for (uint16_t& sample : out) r.ReadWord(sample);
  return !r.Failed();
}

// --- records ------------------------------------------------------------------

bool TSensorRecords::Next(std::span<const uint8_t>& payload) {
  // A fault is final: the position of the next record is unknown after it, so later calls keep
  // returning false.
  if (fFault.Kind != TSensorRecordFault::TKind::None || fReader.Left() == 0) return false;
  // Taken before the id is read, so a cut-off header is reported with its id byte: three bytes
  // left give a Size of 3.
  const size_t left = fReader.Left();
  uint8_t id = 0;
  fReader.ReadByte(id);
  if (id != kId) {
    fFault = {TSensorRecordFault::TKind::NoId, 0};
    return false;
  }
  uint32_t length = 0;
  if (!fReader.ReadLong(length)) {
    fFault = {TSensorRecordFault::TKind::BadSize, left};
    return false;
  }
  // A record that announces 200 bytes with 50 left is refused whole, and Size reports 200.
  if (!fReader.ReadSpan(length, payload)) {
    fFault = {TSensorRecordFault::TKind::BadSize, length};
    return false;
  }
  return true;
}

// --- intake -------------------------------------------------------------------

TSensorRecordFault TSensorStreamDecoder::TakeReaderBlock(std::span<const uint8_t> block,
                                                         const TSensorStreamFormat& format) {
  if (!format.Records) {
    TakeRawBlock(block, format);
    return {};
  }
  TSensorRecords records(block);
  std::span<const uint8_t> payload;
  while (records.Next(payload)) TakeRecord(payload, format);
  return records.Fault();
}

void TSensorStreamDecoder::TakeRecord(std::span<const uint8_t> payload, const TSensorStreamFormat& format) {
  const size_t n = payload.size();
  // Room is made before the alignment check, so whole units cleared for want of room are counted
  // as dropped, while those cleared to resynchronise are not.
  MakeRoom(n, format);
  if (format.OscMode) {
    if (fFifo.Count() % 2 != 0) fFifo.Clear();
    Put(payload, format);
    return;
  }
  if (format.NewHardware) {
    if (n != TSensorFrame::kSize) return;
    if (fFifo.Count() % TSensorFrame::kSize != 0) fFifo.Clear();
    Put(payload, format);
    return;
  }
  // A first piece must start a frame. If the previous second piece was lost, the count is 63 past
  // a multiple of 93 and the FIFO is cleared, whole frames included.
  if (n == TUsbFrame::kFirstPiece) {
    if (fFifo.Count() % TUsbFrame::kSize != 0) fFifo.Clear();
    Put(payload, format);
  } else if (n == TUsbFrame::kSecondPiece) {
    // Stored without a check: a stray second piece leaves the count off the boundary, and the next
    // first piece clears it.
    Put(payload, format);
  }
}

void TSensorStreamDecoder::TakeRawBlock(std::span<const uint8_t> block, const TSensorStreamFormat& format) {
  MakeRoom(block.size(), format);
  // Bare bytes carry no sizes, so a remainder from the block before cannot be matched to this one
  // and is discarded with everything held.
  if (fFifo.Count() % Unit(format) != 0) fFifo.Clear();
  Put(block, format);
}

bool TSensorStreamDecoder::TakeBulkBlock(std::span<const uint8_t> block, const TSensorStreamFormat& format) {
  const size_t n = block.size();
  MakeRoom(n, format);
  if (format.OscMode || format.NewHardware) {
    const size_t unit = Unit(format);
    if (fFifo.Count() % unit != 0) fFifo.Clear();
    // A block must hold whole units: with 47-byte frames 94 bytes are taken and 100 are dropped.
    if (n % unit != 0) return false;
  } else if (n == TUsbFrame::kFirstPiece) {
    if (fFifo.Count() % TUsbFrame::kSize != 0) fFifo.Clear();
    Put(block, format);
    return false;  // the frame completes with the second piece
  } else if (n != TUsbFrame::kSecondPiece) {
    // Any other size means the two-piece sequence is broken, so the held bytes go too.
    fFifo.Clear();
    return false;
  }
  Put(block, format);
  return true;
}

void TSensorStreamDecoder::DropHeld(const TSensorStreamFormat& format) {
  // The division leaves out a partial frame: 249 bytes of 93-byte frames count as 2.
  CountDropped(static_cast<size_t>(fFifo.Count()) / Unit(format), format);
  fFifo.Clear();
}

void TSensorStreamDecoder::PutOversized(std::span<const uint8_t> bytes, const TSensorStreamFormat& format) {
  MakeRoom(bytes.size(), format);
  // Keep the newest whole units that fit; the bytes start at a unit boundary.
  const size_t unit = Unit(format);
  // The excess is rounded up to whole units so that the rest still starts at a boundary. With 4096
  // bytes free and 4700 bytes of 47-byte frames, the excess of 604 becomes 13 frames or 611 bytes,
  // and 4089 are written. The minimum stops the rounding from passing the end of the bytes.
  const size_t excess = bytes.size() - static_cast<size_t>(fFifo.Avail());
  const size_t dropped = std::min(bytes.size(), (excess + unit - 1) / unit * unit);
  CountDropped(dropped / unit, format);
  bytes = bytes.subspan(dropped);
  fFifo.Write(bytes.data(), static_cast<int>(bytes.size()));
}

void TSensorStreamDecoder::CountDropped(size_t units, const TSensorStreamFormat& format) {
  (format.OscMode ? fDroppedSamples : fDroppedFrames) += units;
}

// --- frames out -----------------------------------------------------------------

int TSensorStreamDecoder::FramesHeld(const TSensorStreamFormat& format) const {
  return fFifo.Count() / static_cast<int>(format.NewHardware ? TSensorFrame::kSize : TUsbFrame::kSize);
}

template <typename F, typename Decode>
std::optional<F> TSensorStreamDecoder::TakeDecoded(Decode decode) {
  if (fFifo.Count() < F::kSize) return std::nullopt;
  std::span<const uint8_t> bytes = fFifo.Front();
  uint8_t copy[F::kSize];
  if (bytes.size() < F::kSize) {
    fFifo.Check(copy, F::kSize);  // the frame wraps around the storage
    bytes = copy;
  }
  // Skipping leaves the storage as it is until the next write, so the bytes
  // are still there to be decoded straight into the result.
  fFifo.Skip(F::kSize);
  return decode(bytes.first(F::kSize));
}

// The caller picks this or TakeLegacyFrame by the sensor's generation; neither checks which kind
// of frame is held.
std::optional<TSensorFrame> TSensorStreamDecoder::TakeFrame() {
  return TakeDecoded<TSensorFrame>(DecodeSensorFrame);
}

std::optional<TUsbFrame> TSensorStreamDecoder::TakeLegacyFrame() {
  return TakeDecoded<TUsbFrame>(DecodeLegacyFrame);
}

void TSensorStreamDecoder::SkipFrames(int n, const TSensorStreamFormat& format) {
  // Limited to whole held frames, so a negative or too large n cannot move the FIFO off a frame
  // boundary.
  n = std::clamp(n, 0, FramesHeld(format));
  fFifo.Skip(n * (format.NewHardware ? TSensorFrame::kSize : TUsbFrame::kSize));
}

int TSensorStreamDecoder::OscFramesHeld(size_t samples) const {
  // Avoids a division by zero, and makes TakeOscFrame return false for an empty span.
  if (samples == 0) return 0;
  return static_cast<int>(static_cast<size_t>(fFifo.Count()) / (2 * samples));
}

bool TSensorStreamDecoder::TakeOscFrame(std::span<uint16_t> samples) {
  if (OscFramesHeld(samples.size()) == 0) return false;
  // The buffer is a member so that its storage is reused from one frame to the next.
  fOscBytes.resize(2 * samples.size());
  fFifo.Read(fOscBytes.data(), static_cast<int>(fOscBytes.size()));
  return DecodeOscSamples(fOscBytes, samples);
}

void TSensorStreamDecoder::SkipOscFrames(int n, size_t samples) {
  n = std::clamp(n, 0, OscFramesHeld(samples));
  fFifo.Skip(static_cast<int>(static_cast<size_t>(n) * 2 * samples));
}

}  // namespace tirlo
