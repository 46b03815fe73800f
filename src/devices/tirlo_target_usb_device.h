#pragma once
// The USB target controller and the frame it carries. The frame runs its
// application (a TTirloStdTargetObject) or its bootloader (a
// TTirloStubTargetObject); the host reaches either only through the
// controller's vendor requests. The controller announces the frame coming
// and going with event packets (driver) or data blocks (WinUSB, firmware 8
// and later), and creates and destroys the objects accordingly.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devices/bootloader.h"
#include "devices/common_tirlo_usb_device.h"
#include "devices/tirlo_target_object.h"

namespace tirlo {

#pragma pack(push, 1)
// What the controller reports about its attached target.
struct TTirloTargetFrameInfo {
  uint8_t bTarget = 0xFF;  // 1 frame, 2 frame bootloader, other: nothing attached
  uint8_t bSinTableIndex = 0;
  uint16_t idProduct = 0;
  uint16_t wDataSize = 0;
  uint16_t wFirmwareVersion = 0;
  TSerialNum SerialNum;
};
#pragma pack(pop)
static_assert(sizeof(TTirloTargetFrameInfo) == 16);

inline constexpr uint8_t kFrameAttached = 1;
inline constexpr uint8_t kFrameStubAttached = 2;

// A frame the objects accept (its catalogue row gives its texts and
// hardware version), with the distance of its LEDs.
struct TFrameProduct {
  uint16_t ProductId;
  double LedsDistance;
};
const TFrameProduct* FindFrameProduct(uint16_t productId);
bool IsAcceptedFrameProduct(uint16_t productId);

class TTirloTargetUsbDevice;

// The frame running its application.
class TTirloStdTargetObject : public TTirloTargetObject {
 public:
  // The product id must be one IsAcceptedFrameProduct admits.
  TTirloStdTargetObject(TTirloTargetUsbDevice& AParent, int AIndex, const TTirloTargetFrameInfo& AInfo);

  void Initialize() override;
  bool SetSignal(double Signal1, double Signal2) override;
  // (1200, 1400) is sine table 0, (1600, 1800) table 1; other pairs fail.
  bool SetFrequencies(int Freq1, int Freq2) override;
  double Signal1() override { return fSignalLevel1 / 65535.0; }
  double Signal2() override { return fSignalLevel2 / 65535.0; }

  bool SetSignalLevelsBasic(uint16_t Signal1, uint16_t Signal2);
  bool SetSinTableIndex(uint8_t index);
  bool GetSinTableIndex(uint8_t& index);
  bool Start();
  bool Stop();
  bool Enable(const TDeviceKey& Key);
  bool SetLEDsBasic(uint16_t Green, uint16_t Red);
  bool SetLEDsGroup(uint16_t Index, uint16_t Mask);
  bool SetLEDState(uint16_t Index, uint16_t State);

  uint16_t SignalLevel1() const { return fSignalLevel1; }
  uint16_t SignalLevel2() const { return fSignalLevel2; }
  uint8_t SinTableIndex() const { return fSinTableIndex; }
  uint16_t DataSize() const { return fDataSize; }
  const TDeviceKey& DeviceKey() const { return fDeviceKey; }

 private:
  TTirloTargetUsbDevice& Controller() const;

  uint8_t fSinTableIndex = 0;
  uint16_t fDataSize = 0;
  uint16_t fSignalLevel1 = 0;
  uint16_t fSignalLevel2 = 0;
  TDeviceKey fDeviceKey;
};

// The frame's bootloader, through which its firmware is rewritten.
class TTirloStubTargetObject : public TTirloTargetObject, public TBootloader {
 public:
  static constexpr uint32_t kBlockSize = 8;

  TTirloStubTargetObject(TTirloTargetUsbDevice& AParent, int AIndex, const TTirloTargetFrameInfo& AInfo);

  bool SetSignal(double, double) override { return false; }
  bool SetFrequencies(int, int) override { return false; }
  double Signal1() override { return 0; }
  double Signal2() override { return 0; }

  bool EraseFlash() override;
  bool SetSynchro(const TGOSTDataBlock& ASynchro) override;
  // Only 8-byte blocks; any other size fails without a request.
  bool WriteFlash(uint32_t wAddress, const void* Data, uint32_t DataSize) override;
  uint32_t RecommendedDataBlockSize() const override { return kBlockSize; }
  bool ValidateFlash() override;
  uint32_t LastRequestError() const override;

  bool SetLEDsBasic(uint16_t Green, uint16_t Red);
  bool SetLEDsGroup(uint16_t Index, uint16_t Mask);
  bool SetLEDState(uint16_t Index, uint16_t State);

 private:
  TTirloTargetUsbDevice& Controller() const;
};

// Sender and the target object that came or goes. The object is valid
// during the call; a disconnect is the last moment it may be used.
using TTargetEvent = std::function<void(TTirloTargetUsbDevice& Sender, TTirloTargetObject& AFrame)>;
// A target the controller reported but no object can stand for: the reason.
using TTargetRejectEvent = std::function<void(TTirloTargetUsbDevice& Sender, const std::string& AText)>;

class TTirloTargetUsbDevice : public TCommonTirloUsbDevice {
 public:
  static constexpr uint8_t kRequestSetLEDsBasic = 0x81;
  static constexpr uint8_t kRequestStart = 0x83;
  static constexpr uint8_t kRequestStop = 0x84;
  static constexpr uint8_t kRequestSetLEDsGroup = 0x85;
  static constexpr uint8_t kRequestSetLEDState = 0x86;
  static constexpr uint8_t kRequestSetSinTableIndex = 0x87;
  static constexpr uint8_t kRequestSetSignalLevels = 0x88;
  static constexpr uint8_t kRequestGetSinTableIndex = 0x89;
  static constexpr uint8_t kRequestGetFrameInfo = 0x8A;
  static constexpr uint8_t kRequestSerialNum = 0x8B;
  static constexpr uint8_t kRequestEnable = 0x8D;
  static constexpr uint8_t kRequestFrameEnable = 0x8E;
  static constexpr uint8_t kRequestSwitchTargetToStub = 0x8F;
  static constexpr uint8_t kRequestEraseFlash = 0x90;
  static constexpr uint8_t kRequestWriteFlash = 0x91;
  static constexpr uint8_t kRequestValidateFlash = 0x92;
  static constexpr uint8_t kRequestReconnectTarget = 0x93;
  static constexpr uint8_t kRequestSetSynchro = 0x94;
  static constexpr uint8_t kRequestVersion = 0x98;
  static constexpr uint8_t kRequestGetLocked = 0x99;
  static constexpr uint8_t kRequestLock = 0x9A;

  // Notification bytes: the target left / a target is present.
  static constexpr uint8_t kTargetGone = 1;
  static constexpr uint8_t kTargetPresent = 2;

  explicit TTirloTargetUsbDevice(std::string devicePath);
  ~TTirloTargetUsbDevice() override;

  // The common open, then the attached target's object, without events.
  bool Open() override;
  // Drops the target object (with its disconnect event), then closes. From
  // its start on, notifications still handed over are ignored: a closing
  // controller makes no object and raises no connect or reject event.
  void Close() override;

  bool GetSerialNum(PSerialNum Serial) override;
  bool GetVersion(uint16_t& HW, uint16_t& SW) override;
  bool GetLocked(bool& ALocked) override;
  bool Lock();
  bool Enable(const TDeviceKey& Key);
  bool Unlock(const TDeviceKey& AKey) override;
  bool GetFrameInfo(TTirloTargetFrameInfo& info);
  bool SwitchTargetToStub();
  bool ReconnectTarget();
  // Raises the connect events for the objects opening created silently.
  void NotifyIfConnected();

  std::string ModelDescription() override { return "TIRLO USB electronic target"; }
  std::string ModelType() override { return "BVK-01"; }
  std::string DeveloperName() override { return "BVK-01-147(RS232)"; }
  TTirloUsbTransceiver UsbTransceiver() override { return TTirloUsbTransceiver::TIRLO_USB_D12; }

  // Event packets: 1 the target left, 2 a target is present.
  void DoEvent(const uint8_t* Buffer, uint32_t Size) override;
  // WinUSB data blocks (firmware 8 and later): one notification per byte.
  void DoData(const uint8_t* Buffer, uint32_t Size) override;

  bool FrameConnected() const { return fFrame != nullptr; }
  bool StubConnected() const { return fStub != nullptr; }
  TTirloStdTargetObject* Frame() const { return fFrame.get(); }
  TTirloStubTargetObject* Stub() const { return fStub.get(); }
  const TDeviceKey& DeviceKey() const { return fDeviceKey; }
  // The text of the last target that was reported but refused; empty when none.
  const std::string& RejectedTarget() const { return fRejected; }

  void SetOnConnect(TTargetEvent value) { fOnConnect = std::move(value); }
  void SetOnDisconnect(TTargetEvent value) { fOnDisconnect = std::move(value); }
  void SetOnStubConnect(TTargetEvent value) { fOnStubConnect = std::move(value); }
  void SetOnStubDisconnect(TTargetEvent value) { fOnStubDisconnect = std::move(value); }
  void SetOnReject(TTargetRejectEvent value) { fOnReject = std::move(value); }

 private:
  friend class TTirloStdTargetObject;
  friend class TTirloStubTargetObject;

  void ConnectTarget(bool Notify);
  void DisconnectTarget();
  void Reject(const std::string& text, bool Notify);
  void Notification(uint8_t code);

  TTargetEvent fOnDisconnect;
  TTargetEvent fOnConnect;
  TTargetEvent fOnStubConnect;
  TTargetEvent fOnStubDisconnect;
  TTargetRejectEvent fOnReject;
  std::unique_ptr<TTirloStdTargetObject> fFrame;
  std::unique_ptr<TTirloStubTargetObject> fStub;
  TDeviceKey fDeviceKey;
  std::string fRejected;
  // Set from the start of Close until the next Open.
  bool fClosing = false;
};

}  // namespace tirlo
