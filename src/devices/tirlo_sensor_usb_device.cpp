/*
 * Controls the sensor through numbered requests and keeps a local copy of what it answered or
 * accepted. The hardware and firmware versions steer nearly everything: hardware 5 and up is asked
 * for its parameters, while older hardware gets fixed values filled in without a request. Most
 * setters change the local copy after the device has accepted the request, so a refusal leaves the
 * old value standing. Open has to come first, then Enable on a locked sensor, then Start, whose
 * success empties the stream for the new run. Calibration is written in two parts, gains and
 * distance, and then applied by a separate request.
 */
#include "devices/tirlo_sensor_usb_device.h"

#include <algorithm>
#include <cmath>

#include "common/byte_reader.h"
#include "firmware/product_catalog.h"

namespace tirlo {

namespace {

constexpr int kFifoSize = TSensorStreamDecoder::kFifoSize;

}  // namespace

TTirloSensorUsbDevice::TTirloSensorUsbDevice(std::string devicePath)
    : TCommonTirloUsbDevice(std::move(devicePath)),
      fPC1(std::make_unique<TPhaseCorrection>(24)),
      fPC2(std::make_unique<TPhaseCorrection>(28)),
      fOscData(400) {
  // The 400 oscilloscope samples set above match the default sampling parameters; Open sizes the
  // buffer again from the values in force by then.
  SetPollReads(true);
  SetThreadName("SENSOR");
  fScaleCheb.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  fXCheb.Init(0.15, TFilterPassType::LowPass, 0.5, 2);
  fYCheb.Init(0.15, TFilterPassType::LowPass, 0.5, 2);
  fAngleCheb.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
}

TTirloSensorUsbDevice::~TTirloSensorUsbDevice() {
  // The handlers go first, so that data arriving during Stop and Close cannot call into an owner
  // that is being torn down. Stop needs the device still open and therefore comes before Close.
  fOnNewPoint = nullptr;
  fOnOscData = nullptr;
  if (Opened()) Stop();
  Close();
}

bool TTirloSensorUsbDevice::Open() {
  if (!TCommonTirloUsbDevice::Open()) return false;
  // The results of these queries are ignored: a failed one leaves its fields as they were, and
  // Open still succeeds. The choice between old and new hardware needs the version to be known by
  // this point.
  if (fGetInfoAfterOpen) {
    GetSamplingParameters();
    GetOffScaleADCValue();
    GetPiezoParams();
    GetADCParams();
    if (IsNewHardware()) GetFrequencies();
    else SetSinTableIndex(0);
  }
  // Comes after GetSamplingParameters, because the buffer length is worked out from the values
  // read there.
  SizeOscBuffer();
  return true;
}

void TTirloSensorUsbDevice::SizeOscBuffer() {
  // The defaults give 400 * 20000 / 20000 = 400 samples. A frame length of zero avoids the
  // division, and the clamp then makes the length 1.
  double samples = fFrameLength == 0
                       ? 0.0
                       : std::nearbyint(double(fSamplesPerFrame) * fOscFrameLength / fFrameLength);
  // A device answering absurd sampling parameters must not make the buffer
  // huge or empty: keep it within what one FIFO can hold.
  size_t n = static_cast<size_t>(std::clamp(samples, 1.0, double(kFifoSize / 2 - 1)));
  fOscData.assign(n, 0);
}

// --- identity -------------------------------------------------------------

bool TTirloSensorUsbDevice::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) return false;
  StoreSerialNum(sn, true, Serial);
  return true;
}

bool TTirloSensorUsbDevice::GetVersion(uint16_t& HW, uint16_t& SW) {
  uint16_t hw = 0, sw = 0;
  if (!ReadVersionWords(kRequestVersion, hw, sw)) {
    // With these fallback versions the rest of the class takes the old-hardware branches and a
    // stream without records. HW and SW are left untouched.
    fVersionHW = 2;
    fVersionFW = 1;
    return false;
  }
  HW = hw;
  SW = sw;
  return true;
}

bool TTirloSensorUsbDevice::GetProtocolVersion(PProtocolVersion AVersion) {
  // Other versions are not asked at all and are reported as protocol 1.1. The caller may pass null
  // when only the stored fields matter.
  if (fVersionHW == 5 && fVersionFW >= 11) return TCommonTirloUsbDevice::GetProtocolVersion(AVersion);
  fProtocolVersionMajor = 1;
  fProtocolVersionMinor = 1;
  if (AVersion) *AVersion = {1, 1};
  return true;
}

std::string TTirloSensorUsbDevice::ModelType() {
  if (DeviceDescriptorValid() && idProduct() == kProductSensorLX02)
    return fVersionHW == 5 ? "LX-02" : "unknown";
  return fVersionHW == 2 ? "LX-01(147)" : "LX-01";
}

std::string TTirloSensorUsbDevice::DeveloperName() {
  switch (fVersionHW) {
    case 1: case 2: return "LX-01-147";
    case 3: return "LX-01-235";
    case 5: return "LX-02";
    default: return "LX-??";
  }
}

TTirloUsbTransceiver TTirloSensorUsbDevice::UsbTransceiver() {
  return IsNewHardware() ? TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX
                         : TTirloUsbTransceiver::TIRLO_USB_D12;
}

bool TTirloSensorUsbDevice::NeedToRecoverOptionsAfterUpdate() {
  // Without a valid descriptor the answer is true, the cautious choice, whatever the firmware
  // version.
  return !(DeviceDescriptorValid() && idProduct() == kProductSensorLX02 && fVersionFW >= 11);
}

// --- lock -----------------------------------------------------------------

bool TTirloSensorUsbDevice::GetLocked(bool& ALocked) {
  // Firmware 1 is not asked; it is reported as locked, which also decides the result of Enable for
  // such a sensor.
  if (fVersionFW < 2) {
    ALocked = fLocked = true;
    return true;
  }
  uint8_t state = 0;
  if (!ReadExact(kRequestGetLocked, {&state, 1})) return false;
  ALocked = fLocked = state != 0;
  return true;
}

bool TTirloSensorUsbDevice::Lock(const TDeviceKey& Key) {
  if (IsNewHardware()) {
    if (!Write(kRequestLock, Key.b)) return false;
    fLocked = true;
    return true;
  }
  // The old request carries no key. The flag follows only for versions above 1; otherwise it keeps
  // its value although the request succeeded.
  bool ok = Request(kRequestLockOld);
  if (ok && fVersionHW > 1 && fVersionFW > 1) fLocked = true;
  return ok;
}

bool TTirloSensorUsbDevice::Enable(const TDeviceKey& Key) {
  bool written = Write(kRequestEnable, Key.b);
  // From firmware 4 on, a completed write counts as unlocked and no state is read back; the next
  // Start shows whether the sensor agrees.
  if (fVersionFW >= 4) {
    if (written) {
      fUnlockSuccessful = true;
      fLocked = false;
    }
    return written;
  }
  bool result = written;
  if (fVersionHW > 1) {
    bool locked = true;
    result = GetLocked(locked) && !locked;
  }
  // An older sensor is taken as unlocked; a failing Start withdraws this.
  fUnlockSuccessful = true;
  // Must stay after GetLocked, which writes fLocked as well.
  fLocked = false;
  return result;
}

// --- measurement control --------------------------------------------------

bool TTirloSensorUsbDevice::Start() {
  if (Request(kRequestStart)) {
    // Drops bytes left from an earlier run, so the first frame cut out belongs to this one.
    fStream.Clear();
    return true;
  }
  // A refused Start right after an unlock is taken to mean that the key did not work, so the
  // sensor counts as locked again. Without a preceding unlock the lock state is not touched.
  if (fUnlockSuccessful) {
    fUnlockSuccessful = false;
    fLocked = true;
  }
  return false;
}

bool TTirloSensorUsbDevice::Stop() { return Request(kRequestStop); }

bool TTirloSensorUsbDevice::SetOscMode(bool TurnOn, uint16_t Channel) {
  bool ok = TurnOn ? Request(kRequestOscOn, Channel) : Request(kRequestOscOff);
  if (!ok) return false;
  fOscMode = TurnOn;
  // Bytes held in one format cannot be cut up in the other, so they go as soon as the mode
  // changes. A refused request keeps both mode and bytes.
  fStream.Clear();
  return true;
}

// --- sampling and signal parameters ----------------------------------------

bool TTirloSensorUsbDevice::GetSamplingParameters() {
  if (!IsNewHardware()) {
    fSamplesPerFrame = 400;
    fFrameLength = 20000;
    fClockFrequency = fVersionHW >= 3 ? 16000000 : 8000000;
    fFrameRate = 100;
    return true;
  }
  // Ten bytes: three words and one long, 2 + 2 + 4 + 2, read in the order the fields are filled
  // below. Nothing is stored unless all of them arrived.
  uint8_t a[10];
  if (!ReadExact(kRequestSamplingParameters, a)) return false;
  TByteReader r(a);
  r.ReadWord(fSamplesPerFrame);
  r.ReadWord(fFrameLength);
  r.ReadLong(fClockFrequency);
  r.ReadWord(fFrameRate);
  return true;
}

bool TTirloSensorUsbDevice::GetOffScaleADCValue() {
  if (!IsNewHardware()) {
    fOffScaleADCValue = 0;
    return true;
  }
  uint8_t a[2];
  if (!ReadExact(kRequestGetOffScale, a)) return false;
  TByteReader(a).ReadWord(fOffScaleADCValue);
  return true;
}

bool TTirloSensorUsbDevice::SetOffScaleADCValue(uint16_t AValue) {
  if (!IsNewHardware() || !Request(kRequestSetOffScale, AValue)) return false;
  fOffScaleADCValue = AValue;
  return true;
}

bool TTirloSensorUsbDevice::GetPiezoParams() {
  if (!IsNewHardware()) {
    bool hw34 = fVersionHW >= 3;
    fMinPiezoLevel = hw34 ? 64 : 2048;
    fMinPiezoDelta0 = hw34 ? 16 : 0;
    fPiezoEdgeDetectionSamples = 0;
    return true;
  }
  uint8_t a[6];
  if (!ReadExact(kRequestGetPiezoParams, a)) return false;
  TByteReader r(a);
  r.ReadWord(fMinPiezoLevel);
  r.ReadWord(fMinPiezoDelta0);
  r.ReadWord(fPiezoEdgeDetectionSamples);
  return true;
}

bool TTirloSensorUsbDevice::SetPiezoParams(uint16_t MinPiezoLevel, uint16_t MinPiezoDelta0) {
  if (!IsNewHardware() || !Request(kRequestSetPiezoParams, MinPiezoLevel, MinPiezoDelta0))
    return false;
  fMinPiezoLevel = MinPiezoLevel;
  fMinPiezoDelta0 = MinPiezoDelta0;
  return true;
}

bool TTirloSensorUsbDevice::SetPiezoEdgeDetectionSamples(uint16_t Value) {
  if (!IsNewHardware() || !Request(kRequestPiezoEdgeSamples, Value)) return false;
  fPiezoEdgeDetectionSamples = Value;
  return true;
}

bool TTirloSensorUsbDevice::SetPiesoLevel(uint16_t Value) {
  bool ok = Request(kRequestPiesoLevel, Value);
  fMinPiezoLevel = Value;
  return ok;
}

bool TTirloSensorUsbDevice::GetADCParams() {
  if (!IsNewHardware()) {
    fADCParams = fVersionHW >= 3 ? 0x2230 : 0x1110;
    return true;
  }
  uint8_t a[2];
  if (!ReadExact(kRequestADCParams, a)) return false;
  TByteReader(a).ReadWord(fADCParams);
  return true;
}

bool TTirloSensorUsbDevice::ReconfigureADC(uint8_t SHT, uint8_t Divider, uint8_t CLKSrc, bool PDiv) {
  if (!IsNewHardware()) return false;
  // SHT goes into bits 12-15 and again into 8-11, Divider into 5-7, CLKSrc into 3-4 and PDiv into
  // bit 0. SHT 2, Divider 1, CLKSrc 2 and PDiv set give 0x2231. The masks drop excess bits, so SHT
  // 17 acts as 1.
  unsigned v = (SHT & 15u) << 12 | (SHT & 15u) << 8 | (Divider & 7u) << 5 | (CLKSrc & 3u) << 3 |
               (PDiv ? 1u : 0u);
  return Request(kRequestReconfigureADC, static_cast<uint16_t>(v));
}

bool TTirloSensorUsbDevice::ResetPacketCounter() {
  // Old hardware needs no request because ProcessLegacyFrame does the counting; its next frame
  // gets number 1.
  if (IsNewHardware() && !Request(kRequestResetPacketCounter)) return false;
  fPacketCounter = 0;
  return true;
}

bool TTirloSensorUsbDevice::SetSinTableIndex(uint16_t Index) {
  if (!Request(kRequestSinTableIndex, Index)) return false;
  if (Index == 0) fFreq1 = 12, fFreq2 = 14;
  else if (Index == 1) fFreq1 = 16, fFreq2 = 18;
  return true;
}

bool TTirloSensorUsbDevice::GetFrequencies() {
  if (!IsNewHardware()) return true;
  uint8_t a[2];
  if (!ReadExact(kRequestGetFrequencies, a)) return false;
  // The sensor works in halves: bytes 6 and 7 mean 12 and 14. SetFrequencies divides by two in
  // turn and therefore refuses odd values.
  fFreq1 = static_cast<uint8_t>(a[0] * 2);
  fFreq2 = static_cast<uint8_t>(a[1] * 2);
  return true;
}

bool TTirloSensorUsbDevice::SetFrequencies(uint8_t Freq1, uint8_t Freq2) {
  if (!IsNewHardware()) {
    if (Freq1 == 12 && Freq2 == 14) return SetSinTableIndex(0);
    if (Freq1 == 16 && Freq2 == 18) return SetSinTableIndex(1);
    return false;
  }
  if (Freq1 % 2 != 0 || Freq2 % 2 != 0) return false;
  if (!Request(kRequestSetFrequencies, Freq1 / 2, Freq2 / 2)) return false;
  fFreq1 = Freq1;
  fFreq2 = Freq2;
  return true;
}

// --- calibration ------------------------------------------------------------

bool TTirloSensorUsbDevice::GetCalibrationInfo() {
  uint8_t a[sizeof(TCalibrationInfoBlock)];
  if (!ReadExact(kRequestGetCalibration, a)) {
    // A failed read withdraws the calibrated flag but keeps the gains and distance already in use.
    fCalibrated = false;
    return false;
  }
  TCalibrationInfoBlock block = CalibrationBlockFromBytes(a);
  fCalibrationRawData = block;
  fCalibrated = IsBlockComplete(block);
  fCalibration = CalibrationFromBlock(block);
  return true;
}

void TTirloSensorUsbDevice::StoreGains(const std::array<uint32_t, 4>& k) {
  fCalibrationRawData.k = k;
  for (size_t c = 0; c < 4; ++c) {
    // An unset word can only clear the flag here; setting it is left to GetCalibrationInfo and
    // ApplyCalibrationInfo, which look at the whole block.
    if (k[c] == kCalibrationWordUnset) fCalibrated = false;
    fCalibration.K[c] = CalibrationWordToValue(k[c]);
  }
}

void TTirloSensorUsbDevice::StoreDistance(uint32_t d) {
  fCalibrationRawData.d = d;
  if (d == kCalibrationWordUnset) fCalibrated = false;
  fCalibration.DistanceK = CalibrationWordToValue(d);
}

bool TTirloSensorUsbDevice::WriteCalibrationGains(const TCalibrationInfoBlock& block) {
  const auto bytes = CalibrationBlockBytes(block);
  return Write(kRequestSetCalibrationGains, std::span(bytes).first(kCalibrationGainsSize));
}

bool TTirloSensorUsbDevice::WriteCalibrationDistance(const TCalibrationInfoBlock& block) {
  const auto bytes = CalibrationBlockBytes(block);
  return Write(kRequestSetCalibrationDistance, std::span(bytes).subspan(kCalibrationGainsSize));
}

bool TTirloSensorUsbDevice::SetCalibrationInfo() {
  TCalibrationInfoBlock block = CalibrationToBlock(fCalibration);
  if (!WriteCalibrationGains(block)) return false;
  // Each part is recorded as soon as it is written, so if the distance write fails, the raw copy
  // still matches what the sensor took.
  fCalibrationRawData.k = block.k;
  if (!WriteCalibrationDistance(block)) return false;
  fCalibrationRawData.d = block.d;
  return true;
}

bool TTirloSensorUsbDevice::SetCalibrationInfo(const TCalibrationInfoBlock& cib) {
  if (!WriteCalibrationGains(cib)) return false;
  StoreGains(cib.k);
  if (!WriteCalibrationDistance(cib)) return false;
  StoreDistance(cib.d);
  return true;
}

bool TTirloSensorUsbDevice::ApplyCalibrationInfo() {
  if (!Request(kRequestApplyCalibration)) return false;
  fCalibrated = IsBlockComplete(fCalibrationRawData);
  return true;
}

bool TTirloSensorUsbDevice::ResetCalibrationInfo() {
  TCalibrationInfoBlock unset;
  if (!WriteCalibrationGains(unset)) return false;
  fCalibrationRawData.k = unset.k;
  // Gains of 1 leave the amplitudes unchanged, and a distance factor of exactly 1 makes
  // IsDistanceKValid report false.
  fCalibration.K = {1.0f, 1.0f, 1.0f, 1.0f};
  if (!WriteCalibrationDistance(unset)) return false;
  fCalibration.DistanceK = 1.0f;
  fCalibrationRawData.d = unset.d;
  return true;
}

bool TTirloSensorUsbDevice::IsCalibrationValid() const {
  for (float k : fCalibration.K)
    if (k == 0) return false;
  return true;
}

}  // namespace tirlo
