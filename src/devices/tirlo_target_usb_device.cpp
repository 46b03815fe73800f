/*
 * Keeps at most one target object in step with what the controller reports. A notification byte,
 * from an event packet or a data block, reaches Notification, which drops the current object or
 * has ConnectTarget read the frame record and build the application or the bootloader object.
 * Those objects have no handle of their own: they send requests through the controller that owns
 * them and must not outlive it. Open builds the object silently, and NotifyIfConnected can raise
 * the connect event afterwards. Once fClosing is set, notifications no longer change anything.
 */
#include "devices/tirlo_target_usb_device.h"

#include <algorithm>
#include <cmath>

#include "common/byte_reader.h"
#include "firmware/product_catalog.h"

namespace tirlo {
namespace {

// The frames the objects accept, with the distance of their LEDs.
constexpr TFrameProduct kFrameProducts[] = {
    {kProductFrameMetal, 182},
    {kProductFrameBiathlon, 80},
    {kProductFramePlastic, 190},
    {kProductFrameBiathlon2, 182},
};

// The texts the frame objects' construction fails with, as the system has
// always reported them.
constexpr const char* kUnknownTargetText = "Unknown target product id! (MyLib/tirlousbtarget, line 556)";
constexpr const char* kUnknownStubText = "Unknown stub product id! (MyLib/tirlousbtarget, line 720)";

// A level in 0..1 as the frame's 16-bit word, rounded half to even.
uint16_t SignalWord(double level) {
  // The clamp keeps the cast in range: 1.0 gives 65535, and 0.5 gives 32767.5, which rounds to the
  // even 32768. It does not remove a NaN, so SetSignal has to refuse that first.
  double word = std::nearbyint(std::clamp(level, 0.0, 1.0) * 65535.0);
  return static_cast<uint16_t>(word);
}

// Kind and table index, three words, then the serial number.
TTirloTargetFrameInfo ParseFrameInfo(std::span<const uint8_t> bytes) {
  TByteReader reader(bytes);
  uint8_t target = 0, index = 0;
  uint16_t words[3] = {};
  reader.ReadByte(target);
  reader.ReadByte(index);
  for (uint16_t& word : words) reader.ReadWord(word);
  TTirloTargetFrameInfo info;
  info.bTarget = target;
  info.bSinTableIndex = index;
  info.idProduct = words[0];
  info.wDataSize = words[1];
  info.wFirmwareVersion = words[2];
  // The two bytes and three words before this take 8 of the record's 16 bytes; the serial number
  // is the rest.
  reader.ReadBytes(info.SerialNum.b);
  return info;
}

}  // namespace

// The pointer leads into a constant table, so it stays valid for the whole run; null means the
// product is not accepted.
const TFrameProduct* FindFrameProduct(uint16_t productId) {
  for (const TFrameProduct& p : kFrameProducts)
    if (p.ProductId == productId) return &p;
  return nullptr;
}

bool IsAcceptedFrameProduct(uint16_t productId) { return FindFrameProduct(productId) != nullptr; }

// --- The frame ---

TTirloStdTargetObject::TTirloStdTargetObject(TTirloTargetUsbDevice& AParent, int AIndex,
                                             const TTirloTargetFrameInfo& AInfo)
    : TTirloTargetObject(&AParent, AIndex) {
  // This has to come before the fields are taken from AInfo, because it resets the serial number,
  // product, versions and lock state.
  Initialize();
  fTargetType = AInfo.bTarget;
  fSinTableIndex = AInfo.bSinTableIndex;
  fProductId = AInfo.idProduct;
  fDataSize = AInfo.wDataSize;
  fFWVersion = AInfo.wFirmwareVersion;
  fSerial = AInfo.SerialNum;
  // Firmware 0 to 2 starts out locked until Enable succeeds; firmware 3 and later starts unlocked.
  fLocked = AInfo.wFirmwareVersion <= 2;
  fDeviceKey.Clear();
  // The frame record carries no hardware version, so the catalogue's default for the product
  // stands in.
  fHWVersion = ProductOrUnknown(fProductId).DefaultHW;
  SetModel(fProductId);
  if (const TFrameProduct* frame = FindFrameProduct(fProductId)) {
    fLedsDistance = frame->LedsDistance;
    LedsX = {0, 0};
    // The LEDs sit evenly about the centre, the positive one first: a distance of 182 gives 91 and
    // -91.
    LedsY = {frame->LedsDistance / 2, -frame->LedsDistance / 2};
  }
}

void TTirloStdTargetObject::Initialize() {
  TTirloTargetObject::Initialize();
  fLedsDistance = 190;
  LedsX = {0, 0};
  // The order of the signs is the reverse of the base's -95, 95, so the base defaults cannot
  // simply be kept.
  LedsY = {95, -95};
}

TTirloTargetUsbDevice& TTirloStdTargetObject::Controller() const {
  // The cast holds because the constructor accepts only a TTirloTargetUsbDevice as parent.
  return static_cast<TTirloTargetUsbDevice&>(*fParent);
}

bool TTirloStdTargetObject::SetSignalLevelsBasic(uint16_t Signal1, uint16_t Signal2) {
  // The levels are remembered only after the request succeeds, so Signal1 and Signal2 give back
  // the last pair that was sent successfully.
  if (!Controller().Request(TTirloTargetUsbDevice::kRequestSetSignalLevels, Signal1, Signal2)) return false;
  fSignalLevel1 = Signal1;
  fSignalLevel2 = Signal2;
  return true;
}

// A level that is not a number has no word: refused, as the network targets
// refuse it; levels outside 0..1 are clamped.
bool TTirloStdTargetObject::SetSignal(double Signal1, double Signal2) {
  if (std::isnan(Signal1) || std::isnan(Signal2)) return false;
  return SetSignalLevelsBasic(SignalWord(Signal1), SignalWord(Signal2));
}

bool TTirloStdTargetObject::SetFrequencies(int Freq1, int Freq2) {
  if (Freq1 == 1200 && Freq2 == 1400) return SetSinTableIndex(0);
  if (Freq1 == 1600 && Freq2 == 1800) return SetSinTableIndex(1);
  return false;
}

bool TTirloStdTargetObject::SetSinTableIndex(uint8_t index) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetSinTableIndex, index, 0);
}

bool TTirloStdTargetObject::GetSinTableIndex(uint8_t& index) {
  // Set before the read, so that after a failure the caller holds 0xFF and not a stale index.
  index = 0xFF;
  uint8_t answer = 0;
  if (!Controller().ReadExact(TTirloTargetUsbDevice::kRequestGetSinTableIndex, {&answer, 1})) return false;
  index = answer;
  return true;
}

bool TTirloStdTargetObject::Start() { return Controller().Request(TTirloTargetUsbDevice::kRequestStart); }

bool TTirloStdTargetObject::Stop() { return Controller().Request(TTirloTargetUsbDevice::kRequestStop); }

bool TTirloStdTargetObject::Enable(const TDeviceKey& Key) {
  // The key is kept and the lock flag cleared only once the write has succeeded; a failure changes
  // neither.
  if (!Controller().Write(TTirloTargetUsbDevice::kRequestFrameEnable, Key.b)) return false;
  fDeviceKey = Key;
  fLocked = false;
  return true;
}

bool TTirloStdTargetObject::SetLEDsBasic(uint16_t Green, uint16_t Red) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDsBasic, Green, Red);
}

bool TTirloStdTargetObject::SetLEDsGroup(uint16_t Index, uint16_t Mask) {
  // The mask goes out as the first value and the index as the second, the reverse of the parameter
  // order. SetLEDState does the same with its state.
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDsGroup, Mask, Index);
}

bool TTirloStdTargetObject::SetLEDState(uint16_t Index, uint16_t State) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDState, State, Index);
}

// --- The frame's bootloader ---

TTirloStubTargetObject::TTirloStubTargetObject(TTirloTargetUsbDevice& AParent, int AIndex,
                                               const TTirloTargetFrameInfo& AInfo)
    : TTirloTargetObject(&AParent, AIndex) {
  fTargetType = AInfo.bTarget;
  fProductId = AInfo.idProduct;
  fFWVersion = AInfo.wFirmwareVersion;
  fSerial = AInfo.SerialNum;
  fHWVersion = ProductOrUnknown(fProductId).DefaultHW;
  SetModel(fProductId);
}

TTirloTargetUsbDevice& TTirloStubTargetObject::Controller() const {
  return static_cast<TTirloTargetUsbDevice&>(*fParent);
}

bool TTirloStubTargetObject::EraseFlash() { return Controller().Request(TTirloTargetUsbDevice::kRequestEraseFlash); }

bool TTirloStubTargetObject::SetSynchro(const TGOSTDataBlock& ASynchro) {
  return Controller().Write(TTirloTargetUsbDevice::kRequestSetSynchro, GOSTBlockBytes(ASynchro));
}

bool TTirloStubTargetObject::WriteFlash(uint32_t wAddress, const void* Data, uint32_t DataSize) {
  // The request carries a 16-bit address, so 0x10000 would be cut to 0 and hit the wrong place; it
  // is refused here. Unlike the USB bootloader's WriteFlash, a bad block returns false and does
  // not throw.
  if (DataSize != kBlockSize || wAddress > 0xFFFF) return false;
  return Controller().Write(TTirloTargetUsbDevice::kRequestWriteFlash,
                            {static_cast<const uint8_t*>(Data), DataSize}, static_cast<uint16_t>(wAddress));
}

bool TTirloStubTargetObject::ValidateFlash() {
  return Controller().Request(TTirloTargetUsbDevice::kRequestValidateFlash);
}

uint32_t TTirloStubTargetObject::LastRequestError() const { return Controller().LastRequestError(); }

bool TTirloStubTargetObject::SetLEDsBasic(uint16_t Green, uint16_t Red) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDsBasic, Green, Red);
}

bool TTirloStubTargetObject::SetLEDsGroup(uint16_t Index, uint16_t Mask) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDsGroup, Mask, Index);
}

bool TTirloStubTargetObject::SetLEDState(uint16_t Index, uint16_t State) {
  return Controller().Request(TTirloTargetUsbDevice::kRequestSetLEDState, State, Index);
}

// --- The controller ---

TTirloTargetUsbDevice::TTirloTargetUsbDevice(std::string devicePath)
    : TCommonTirloUsbDevice(std::move(devicePath)) {
  SetPollReads(true);
  fDeviceKey.Clear();
}

// The frame is stopped and both objects announced gone before the handlers
// are let go.
TTirloTargetUsbDevice::~TTirloTargetUsbDevice() {
  fClosing = true;
  if (fFrame) {
    // The stop request needs an open handle, so it is skipped on a controller that is already
    // closed.
    if (Opened()) fFrame->Stop();
    // The member is emptied before the handler runs, so FrameConnected is already false there,
    // while the local pointer keeps the object alive until the call returns.
    auto frame = std::move(fFrame);
    if (fOnDisconnect) fOnDisconnect(*this, *frame);
  }
  fOnDisconnect = nullptr;
  fOnConnect = nullptr;
  if (auto stub = std::move(fStub); stub && fOnStubDisconnect) fOnStubDisconnect(*this, *stub);
  fOnStubConnect = nullptr;
  fOnStubDisconnect = nullptr;
  fOnReject = nullptr;
  // The handlers are cleared by now, so nothing that arrives while the base closes can call into
  // their owners.
  TCommonTirloUsbDevice::Close();
}

bool TTirloTargetUsbDevice::Open() {
  fClosing = false;
  if (!TCommonTirloUsbDevice::Open()) return false;
  // The result of the open does not depend on a target: with none attached, or a refused one, it
  // is still true.
  ConnectTarget(false);
  return true;
}

// Stopping the readers delivers a notification they already hold, and the
// disconnect handlers may pump: both come after fClosing is set.
void TTirloTargetUsbDevice::Close() {
  fClosing = true;
  DisconnectTarget();
  TCommonTirloUsbDevice::Close();
}

bool TTirloTargetUsbDevice::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) return false;
  StoreSerialNum(sn, true, Serial);
  return true;
}

bool TTirloTargetUsbDevice::GetVersion(uint16_t& HW, uint16_t& SW) {
  uint16_t hw = 0, sw = 0;
  bool ok = ReadVersionWords(kRequestVersion, hw, sw);
  // The fallback firmware version 1 has effects elsewhere: GetLocked then answers locked without a
  // request, and DoData ignores its bytes.
  if (!ok) {
    hw = 2;
    sw = 1;
  }
  HW = fVersionHW = hw;
  SW = fVersionFW = sw;
  return ok;
}

// Firmware 0 and 1 has no lock request and counts as locked.
bool TTirloTargetUsbDevice::GetLocked(bool& ALocked) {
  if (fVersionFW <= 1) {
    ALocked = true;
    return true;
  }
  uint8_t state = 0;
  if (!ReadExact(kRequestGetLocked, {&state, 1})) return false;
  ALocked = state != 0;
  return true;
}

bool TTirloTargetUsbDevice::Lock() {
  if (!Request(kRequestLock)) return false;
  fLocked = true;
  return true;
}

// Sends the key only; Unlock is the call that also clears fLocked.
bool TTirloTargetUsbDevice::Enable(const TDeviceKey& Key) { return Write(kRequestEnable, Key.b); }

bool TTirloTargetUsbDevice::Unlock(const TDeviceKey& AKey) {
  if (!Enable(AKey)) return false;
  fLocked = false;
  return true;
}

bool TTirloTargetUsbDevice::GetFrameInfo(TTirloTargetFrameInfo& info) {
  // Marked as nothing attached first, so a failed read cannot leave an earlier target kind in
  // info.
  info.bTarget = 0xFF;
  uint8_t answer[sizeof(TTirloTargetFrameInfo)];
  if (!ReadExact(kRequestGetFrameInfo, answer)) return false;
  info = ParseFrameInfo(answer);
  return true;
}

bool TTirloTargetUsbDevice::SwitchTargetToStub() { return Request(kRequestSwitchTargetToStub); }

bool TTirloTargetUsbDevice::ReconnectTarget() { return Request(kRequestReconnectTarget); }

void TTirloTargetUsbDevice::NotifyIfConnected() {
  if (fFrame && fOnConnect) fOnConnect(*this, *fFrame);
  if (fStub && fOnStubConnect) fOnStubConnect(*this, *fStub);
  // A refusal is raised only when there is no object, and it repeats the text ConnectTarget stored
  // during a silent open.
  if (!fFrame && !fStub && !fRejected.empty() && fOnReject) fOnReject(*this, fRejected);
}

void TTirloTargetUsbDevice::DoEvent(const uint8_t* Buffer, uint32_t Size) {
  // Only the first byte decides, and the size is tested before it is read. Packets with another
  // first byte go to the common handler.
  if (Size > 0 && (Buffer[0] == kTargetGone || Buffer[0] == kTargetPresent)) {
    Notification(Buffer[0]);
    return;
  }
  TCommonTirloUsbDevice::DoEvent(Buffer, Size);
}

// Only a controller on WinUSB with firmware 8 or later reports through its
// data pipe; other bytes than the two notifications mean nothing.
void TTirloTargetUsbDevice::DoData(const uint8_t* Buffer, uint32_t Size) {
  if (!IsWinUsb() || fVersionFW < 8) return;
  // Bytes are handled in order: 1 then 2 drops the object and builds a new one, while 2 then 1
  // ends with none.
  for (uint32_t i = 0; i < Size; ++i) Notification(Buffer[i]);
}

void TTirloTargetUsbDevice::Notification(uint8_t code) {
  if (fClosing) return;
  if (code == kTargetGone) DisconnectTarget();
  else if (code == kTargetPresent) ConnectTarget(true);
}

// A target whose product the objects do not accept is reported through
// OnReject and gets no object; the controller goes on working.
void TTirloTargetUsbDevice::ConnectTarget(bool Notify) {
  // The old object goes first, even if the read below then fails. A repeated present notification
  // therefore raises a disconnect and builds a new object, and pointers from Frame or Stub become
  // invalid.
  DisconnectTarget();
  fRejected.clear();
  TTirloTargetFrameInfo info;
  if (!GetFrameInfo(info)) return;
  if (info.bTarget != kFrameAttached && info.bTarget != kFrameStubAttached) return;
  bool frame = info.bTarget == kFrameAttached;
  // The check stands before construction because the frame object requires an accepted product id.
  if (!IsAcceptedFrameProduct(info.idProduct)) {
    Reject(frame ? kUnknownTargetText : kUnknownStubText, Notify);
    return;
  }
  if (frame) {
    fFrame = std::make_unique<TTirloStdTargetObject>(*this, 1, info);
    // The object is stored before the event, so a handler can already reach it through Frame.
    if (Notify && fOnConnect) fOnConnect(*this, *fFrame);
  } else {
    fStub = std::make_unique<TTirloStubTargetObject>(*this, 1, info);
    if (Notify && fOnStubConnect) fOnStubConnect(*this, *fStub);
  }
}

void TTirloTargetUsbDevice::Reject(const std::string& text, bool Notify) {
  // Kept even when Notify is false, so that RejectedTarget and NotifyIfConnected can report it
  // later.
  fRejected = text;
  Log(text);
  if (Notify && fOnReject) fOnReject(*this, text);
}

void TTirloTargetUsbDevice::DisconnectTarget() {
  // Moving the object out first means a handler that leads back here finds the member empty, so
  // the event is raised once per object. The object is destroyed when the statement ends, after
  // its handler.
  if (auto frame = std::move(fFrame); frame && fOnDisconnect) fOnDisconnect(*this, *frame);
  if (auto stub = std::move(fStub); stub && fOnStubDisconnect) fOnStubDisconnect(*this, *stub);
}

}  // namespace tirlo
