/*
 * Sends the trigger's commands through the base class's USB transfers and turns its event packets
 * into a level. The cached lock, start and version fields change only after the transfer behind
 * them succeeded. GetVersion stores the versions that later choose the lock request, the developer
 * name and the transceiver. DoEvent decodes a packet, filters the level and then calls the
 * handler.
 */
#include "devices/tirlo_trigger_usb_device.h"

#include "common/byte_reader.h"

namespace tirlo {

TTirloTriggerUsbDevice::TTirloTriggerUsbDevice(std::string devicePath)
    : TCommonTirloUsbDevice(std::move(devicePath)) {
  fCheb.Init(0.05, TFilterPassType::LowPass, 0.05, 2);
}

TTirloTriggerUsbDevice::~TTirloTriggerUsbDevice() {
  // The handler goes first, so that a packet handled during Stop or Close no longer reaches the
  // owner's callback.
  fOnTrigger = nullptr;
  if (Opened()) Stop();
  Close();
}

bool TTirloTriggerUsbDevice::Start() {
  if (!Request(kRequestStart)) return false;
  fStarted = true;
  return true;
}

bool TTirloTriggerUsbDevice::Stop() {
  if (!Request(kRequestStop)) return false;
  fStarted = false;
  return true;
}

bool TTirloTriggerUsbDevice::Lock(const TDeviceKey& Key) {
  // Firmware below 4 gets a request without the key; from 4 on, the key bytes are written with a
  // different request.
  bool ok = fVersionFW < 4 ? Request(kRequestLockOld) : Write(kRequestLock, Key.b);
  if (ok) fLocked = true;
  return ok;
}

bool TTirloTriggerUsbDevice::Unlock(const TDeviceKey& AKey) {
  if (!Write(kRequestUnlock, AKey.b)) return false;
  fLocked = false;
  return true;
}

bool TTirloTriggerUsbDevice::GetLocked(bool& ALocked) {
  uint8_t state = 0;
  if (!ReadExact(kRequestGetLocked, {&state, 1})) return false;
  ALocked = fLocked = state == 1;
  return true;
}

bool TTirloTriggerUsbDevice::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) return false;
  StoreSerialNum(sn, true, Serial);
  return true;
}

bool TTirloTriggerUsbDevice::GetVersion(uint16_t& HW, uint16_t& SW) {
  uint16_t hw = 0, sw = 0;
  if (!ReadVersionWords(kRequestVersion, hw, sw)) return false;
  HW = fVersionHW = hw;
  SW = fVersionFW = sw;
  return true;
}

std::string TTirloTriggerUsbDevice::DeveloperName() {
  switch (fVersionHW) {
    case 1: case 2: return "HKD-01-147";
    case 3: return "HKD-01-235";
    case 4: return "HKD-01-5508";
    default: return "HKD-??";
  }
}

TTirloUsbTransceiver TTirloTriggerUsbDevice::UsbTransceiver() {
  return fVersionHW >= 4 ? TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX
                         : TTirloUsbTransceiver::TIRLO_USB_D12;
}

std::optional<TTriggerSample> DecodeTriggerSample(std::span<const uint8_t> packet) {
  TByteReader r(packet);
  uint16_t word = 0;
  if (!r.ReadWord(word)) return std::nullopt;
  // Bytes 23 81 give the word 0x8123: level 0x0123 (291), not valid. Bytes after the first two are
  // ignored.
  return TTriggerSample{static_cast<uint16_t>(word & 0x7FFF), (word & 0x8000) == 0};
}

void TTirloTriggerUsbDevice::DoEvent(const uint8_t* Buffer, uint32_t Size) {
  auto sample = DecodeTriggerSample({Buffer, Size});
  if (!sample) return;  // not a sample
  fLevel = static_cast<float>(sample->Level);
  // Set before the callback, so that a handler can ask Sender.Valid(); samples marked not valid
  // are filtered and reported too.
  fValid = sample->Valid;
  if (fUseFilter) fLevel = static_cast<float>(fCheb.Filter(fLevel));
  if (fOnTrigger) fOnTrigger(*this, fLevel);
}

}  // namespace tirlo
