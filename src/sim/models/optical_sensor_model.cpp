/*
 * Answers the control requests of an optical sensor and builds the frames it streams once started.
 * The request table gives each request's kind and data size, and DeviceRequest sorts a request by
 * its code and direction to the handler that reads or changes the model's fields. Those same
 * fields, such as the oscilloscope mode, the channel and the frame counter, shape the frames
 * SendFrames makes later. IsNew() divides the sensors into two generations, which differ in the
 * requests they take, in how they are locked and in their frame format.
 */
#include "sim/models/optical_sensor_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tirlo::sim {

namespace {

constexpr uint8_t kOscOff = 0x81;
constexpr uint8_t kOscOn = 0x82;
constexpr uint8_t kSinTableIndex = 0x84;
constexpr uint8_t kPiesoLevel = 0x85;
constexpr uint8_t kGetCalibration = 0x86;
constexpr uint8_t kSetGains = 0x87;
constexpr uint8_t kSetDistance = 0x88;
constexpr uint8_t kApplyCalibration = 0x89;
constexpr uint8_t kSerialNum = 0x8B;
constexpr uint8_t kEnable = 0x8C;
constexpr uint8_t kStart = 0x8D;
constexpr uint8_t kStop = 0x8E;
constexpr uint8_t kVersion = 0x90;
constexpr uint8_t kGetLocked = 0x91;
constexpr uint8_t kLockOld = 0x92;
constexpr uint8_t kLock = 0x93;
constexpr uint8_t kReconfigureADC = 0x94;
constexpr uint8_t kGetOffScale = 0x95;
constexpr uint8_t kSetOffScale = 0x96;
constexpr uint8_t kResetPacketCounter = 0x97;
constexpr uint8_t kSetPiezoParams = 0x98;
constexpr uint8_t kGetPiezoParams = 0x99;
constexpr uint8_t kSamplingParameters = 0x9A;
constexpr uint8_t kADCParams = 0x9B;
constexpr uint8_t kSetFrequencies = 0x9C;
constexpr uint8_t kGetFrequencies = 0x9D;
constexpr uint8_t kEdgeSamples = 0x9E;

// Marks the two requests whose handlers use the setup packet's index as a second argument beside
// its value.
constexpr bool kIndexArgument = true;

// The sizes must agree with what the handlers copy and build. The 16 bytes of kSetGains and the 4
// of kSetDistance together fill the 20 that kGetCalibration reads back.
constexpr TRequestRule kRequests[] = {
    PlainRequest(kOscOff),
    PlainRequest(kOscOn),
    PlainRequest(kSinTableIndex),
    PlainRequest(kPiesoLevel),
    ReadRequest(kGetCalibration, 20),
    WriteRequest(kSetGains, 16),
    WriteRequest(kSetDistance, 4),
    PlainRequest(kApplyCalibration),
    ReadRequest(kSerialNum, 8),
    WriteRequest(kEnable, 8),
    PlainRequest(kStart),
    PlainRequest(kStop),
    ReadRequest(kVersion, 4),
    ReadRequest(kGetLocked, 1),
    PlainRequest(kLockOld),
    WriteRequest(kLock, 8),
    PlainRequest(kReconfigureADC),
    ReadRequest(kGetOffScale, 2),
    PlainRequest(kSetOffScale),
    PlainRequest(kResetPacketCounter),
    PlainRequest(kSetPiezoParams, kIndexArgument),
    ReadRequest(kGetPiezoParams, 6),
    ReadRequest(kSamplingParameters, 10),
    ReadRequest(kADCParams, 2),
    PlainRequest(kSetFrequencies, kIndexArgument),
    ReadRequest(kGetFrequencies, 2),
    PlainRequest(kEdgeSamples),
};

void PutWord(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLong(std::vector<uint8_t>& out, uint32_t v) {
  PutWord(out, static_cast<uint16_t>(v));
  PutWord(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

TOpticalSensorModel::TOpticalSensorModel(TDeviceState state) : TApplicationModel(std::move(state)) {
  // The pending copy starts equal to the calibration in use, so a host that sets only the gains
  // and then applies them keeps the old distance.
  fPendingCalibration = fState.Calibration;
}

std::span<const TRequestRule> TOpticalSensorModel::DeviceRequests() const { return kRequests; }

std::optional<uint32_t> TOpticalSensorModel::DeviceRequest(const TSetupPacket& setup,
                                                           std::span<uint8_t> data) {
  // Relies on the newer requests having consecutive codes, 0x94 to 0x9E. An older sensor refuses
  // the whole range, and a code added outside it would go to the common handlers.
  if (setup.Request >= kReconfigureADC && setup.Request <= kEdgeSamples) {
    if (!IsNew()) return std::nullopt;
    return ExtendedRequest(setup, data);
  }
  if (IsRead(setup)) return CommonRead(setup.Request, data);
  return CommonWrite(setup, data);
}

std::optional<uint32_t> TOpticalSensorModel::CommonRead(uint8_t request, std::span<uint8_t> data) {
  switch (request) {
    case kGetCalibration: return Answer(data, fState.Calibration);
    case kSerialNum: return Answer(data, fState.SerialNum.b);
    case kVersion: return AnswerWords(data, fState.VersionFW, fState.VersionHW);
    case kGetLocked: {
      // Firmware 1 does not know this request and refuses it.
      if (fState.VersionFW < 2) return std::nullopt;
      uint8_t locked = fState.Locked ? 1 : 0;
      return Answer(data, {&locked, 1});
    }
    default: return std::nullopt;
  }
}

std::optional<uint32_t> TOpticalSensorModel::CommonWrite(const TSetupPacket& setup,
                                                         std::span<const uint8_t> data) {
  switch (setup.Request) {
    case kOscOff:
      fOscMode = false;
      return 0;
    case kOscOn:
      fOscMode = true;
      fOscChannel = setup.Value;
      return 0;
    case kSinTableIndex:
      // Index 0 selects 12 and 14, index 1 selects 16 and 18; another index is refused and the
      // frequencies stay. kGetFrequencies reports halves, so index 0 reads back as 6 and 7.
      if (setup.Value == 0) fFreq1 = 12, fFreq2 = 14;
      else if (setup.Value == 1) fFreq1 = 16, fFreq2 = 18;
      else return std::nullopt;
      return 0;
    case kPiesoLevel:
      // Sets the level alone; kSetPiezoParams sets it together with the delta.
      fMinPiezoLevel = setup.Value;
      return 0;
    case kSetGains:
      // Gains go to bytes 0 to 15 of the pending calibration and the distance to bytes 16 to 19.
      // Neither shows in kGetCalibration until kApplyCalibration copies the whole block.
      std::copy(data.begin(), data.end(), fPendingCalibration.begin());
      return 0;
    case kSetDistance:
      std::copy(data.begin(), data.end(), fPendingCalibration.begin() + 16);
      return 0;
    case kApplyCalibration:
      fState.Calibration = fPendingCalibration;
      return 0;
    case kEnable:
      // A wrong key refuses the request and leaves the sensor's lock as it was.
      if (!IsOwnKey(data)) return std::nullopt;
      fState.Locked = false;
      return 0;
    case kStart:
      // The lock is looked at only when starting. Locking does not clear fStarted, so a sensor
      // that is already streaming goes on until kStop.
      if (fState.Locked) return std::nullopt;
      fStarted = true;
      return 0;
    case kStop:
      fStarted = false;
      return 0;
    case kLockOld:
      // Each generation has its own lock request and refuses the other's: 0x92 is for older
      // sensors, 0x93 for newer ones.
      if (IsNew()) return std::nullopt;
      fState.Locked = true;
      return 0;
    case kLock:
      if (!IsNew()) return std::nullopt;
      fState.Locked = true;
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<uint32_t> TOpticalSensorModel::ExtendedRequest(const TSetupPacket& setup,
                                                             std::span<uint8_t> data) {
  // Requests that set something return 0 at once; those that read fill this buffer and leave the
  // switch for the common Answer at the end.
  std::vector<uint8_t> answer;
  switch (setup.Request) {
    case kReconfigureADC:
      fADCParams = setup.Value;
      return 0;
    case kSetOffScale:
      fOffScale = setup.Value;
      return 0;
    case kResetPacketCounter:
      // The counter is raised before a frame is built, so the first frame after a reset carries
      // number 1.
      fFrameCounter = 0;
      return 0;
    case kSetPiezoParams:
      fMinPiezoLevel = setup.Value;
      fMinPiezoDelta0 = setup.Index;
      return 0;
    case kSetFrequencies:
      // Stored doubled and halved again on reading: 6 and 7 become 12 and 14, the same pair as
      // table index 0.
      fFreq1 = static_cast<uint8_t>(setup.Value * 2);
      fFreq2 = static_cast<uint8_t>(setup.Index * 2);
      return 0;
    case kEdgeSamples:
      fEdgeSamples = setup.Value;
      return 0;
    case kGetOffScale: PutWord(answer, fOffScale); break;
    case kGetPiezoParams:
      // Three words make the 6 bytes the request table gives for this answer.
      PutWord(answer, fMinPiezoLevel);
      PutWord(answer, fMinPiezoDelta0);
      PutWord(answer, fEdgeSamples);
      break;
    case kSamplingParameters:
      // 2 + 2 + 4 + 2 = 10 bytes; the clock frequency is the one 32-bit value.
      PutWord(answer, fSamplesPerFrame);
      PutWord(answer, fFrameLength);
      PutLong(answer, fClockFrequency);
      PutWord(answer, fFrameRate);
      break;
    case kADCParams: PutWord(answer, fADCParams); break;
    case kGetFrequencies:
      answer = {static_cast<uint8_t>(fFreq1 / 2), static_cast<uint8_t>(fFreq2 / 2)};
      break;
    default: return std::nullopt;
  }
  return Answer(data, answer);
}

// --- stream ---------------------------------------------------------------------

void TOpticalSensorModel::SendFrames(int count) {
  // SendPiece and SendLegacyFrame use Port() without a check and depend on this one.
  if (!fStarted || !Port()) return;
  for (int i = 0; i < count; ++i) {
    // Oscilloscope mode replaces the measuring frames in both generations, and its frames leave
    // the counter alone.
    if (fOscMode) SendOscFrame();
    else if (IsNew()) SendFrame();
    else SendLegacyFrame();
  }
}

void TOpticalSensorModel::SendPiece(std::span<const uint8_t> piece) {
  // With WinUSB the generation makes no difference. With another binding, newer sensors and older
  // ones from firmware 10 on send events, and only older firmware sends a bare stream.
  if (Port()->Binding() == TBinding::WinUsb) Port()->PushData(piece);
  else if (IsNew() || fState.VersionFW >= 10) Port()->PushEvent(piece);  // 0x88 records
  else Port()->PushStream(piece);  // bare stream bytes
}

void TOpticalSensorModel::SendFrame() {
  std::vector<uint8_t> frame;
  // Three 32-bit numbers, the piezo word, eight amplitudes of 4 bytes and the off-scale byte: 12 +
  // 2 + 32 + 1 = 47.
  frame.reserve(47);
  ++fFrameCounter;
  PutLong(frame, fFrameCounter);
  // The number of samples up to and including this frame, so it grows by fSamplesPerFrame with
  // each one.
  PutLong(frame, fFrameCounter * fSamplesPerFrame);
  PutLong(frame, fFrameCounter);
  PutWord(frame, fSignal.Piezo);
  for (float a : fSignal.Amplitude) {
    uint32_t bits;
    // Sends the float's own bit pattern without converting the value: 1.0 is 0x3F800000 and goes
    // out as 00 00 80 3F.
    std::memcpy(&bits, &a, 4);
    PutLong(frame, bits);
  }
  frame.push_back(fSignal.OffScaleBits);
  SendPiece(frame);
}

// The host adds each frame's signal to the previous one's, so each frame
// carries half of the amplitude, all of it in the real part.
void TOpticalSensorModel::SendLegacyFrame() {
  std::vector<uint8_t> frame;
  frame.reserve(93);
  ++fFrameCounter;
  // The amplitudes go out in the order 0, 4, 1, 5, 2, 6, 3, 7, not in array order as in SendFrame.
  // With two 32-bit numbers for each, they take 64 bytes.
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < 2; ++l) {
      // Goes through a signed integer because converting a negative float straight to an unsigned
      // type is undefined. An amplitude of 0.5 becomes 25600.
      PutLong(frame, static_cast<uint32_t>(static_cast<int32_t>(fSignal.Amplitude[4 * l + c] * 51200)));
      PutLong(frame, 0);
    }
  }
  // Widened to 32 bits before the multiplication; a piezo value of 100 is sent as 20000.
  PutLong(frame, uint32_t{fSignal.Piezo} * 200);
  // The values fill 64 + 4 = 68 bytes, and zeros bring the frame to its fixed 93.
  frame.resize(93, 0);
  // Must stay in step with the last branch of SendPiece, which sends these same sensors' data as a
  // stream.
  bool bareStream = Port()->Binding() == TBinding::VendorDriver && fState.VersionFW < 10;
  if (bareStream) {
    SendPiece(frame);  // the driver passes the frame on as one run of bytes
    return;
  }
  // Otherwise the frame travels as two pieces, 63 + 30 = 93 bytes, sent in this order.
  SendPiece(std::span(frame).first(63));
  SendPiece(std::span(frame).subspan(63));
}

void TOpticalSensorModel::SendOscFrame() {
  std::vector<uint8_t> samples;
  samples.reserve(2 * fSamplesPerFrame);
  // Makes a sawtooth that repeats every 64 samples and climbs in steps of 16 from 2048 to 2048 +
  // 63 * 16 = 3056. The channel number shifts its start, so channel 1 begins at 2064.
  for (uint16_t n = 0; n < fSamplesPerFrame; ++n)
    PutWord(samples, static_cast<uint16_t>(2048 + ((n + fOscChannel) % 64) * 16));
  // Sent in pieces of 64 bytes, as the endpoint carries them.
  for (size_t pos = 0; pos < samples.size(); pos += 64)
    SendPiece(std::span(samples).subspan(pos, std::min<size_t>(64, samples.size() - pos)));
}

}  // namespace tirlo::sim
