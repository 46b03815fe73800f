#pragma once
// The updater's main window behaviour: start-up, the log, device routing,
// inspection and the update offer, the USB flashing sequence and the
// parameter files. It drives a TUpdaterView and the seam's message loop and
// knows no toolkit. Everything runs on the main thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_settings.h"
#include "app/device_kinds.h"
#include "app/parameter_file.h"
#include "app/updater_view.h"
#include "common/win_ver.h"
#include "devices/common_tirlo_usb_device.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {

class TCommonTirloUsbDevice;
class TCustom485Target;
class TDeviceNotifier;
class TMessageWindow;
class TTirloStdTargetObject;
class TTirloStubTargetObject;
class TTirloStubUSBDevice;
class TTirloTargetObject;
class TTirloTargetUsbDevice;
class TTirloWireless;
class TTargetStub;

// The window message that runs the Update button's click action (WM_USER + 1).
inline constexpr uint32_t kWmStartUpdate = 0x0401;

// A USB device's handling state, kept in its Tag.
enum TDeviceTag : int {
  kTagOpened = 0,
  kTagDescribed = 1,
  kTagRestoreFailed = 2,
  kTagOffered = 3,
  kTagUsb30Blocked = 4,
  kTagSwitchingToStub = 5,
};

inline constexpr std::string_view kAppTitle = "TIRLO firmware updater 2.0";
inline constexpr std::string_view kUserFolderName = "TirloFwUpd";

class TForm1 {
 public:
  TForm1(TUpdaterView& view, TAppSettings settings = {});
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Start-up. False when the data folder is unusable: the error box has been
  // shown and the program must end without handling devices.
  bool FormCreate();
  // Closes the held devices; the objects go with the window.
  void FormClose();

  // The Update button's click: runs its current action (none at start).
  void ClickUpdate();
  // The window that receives kWmStartUpdate and runs the timer; for views
  // and scripts that send the message.
  TMessageWindow* Window() const { return fWindow.get(); }

  void Log(std::string_view text);
  TTirloUsbFirmware* FindFirmware(uint16_t productId, uint16_t versionHW) const;

  // State, for views, scripts and tests.
  const std::filesystem::path& UserPath() const { return fUserPath; }
  const TTirloUsbFirmwareCollection& Firmwares() const { return fFirmwares; }
  TCommonTirloUsbDevice* ActiveDevice() const { return fActiveDevice; }
  TTirloStubUSBDevice* Stub() const;
  // The held USB target controller and the frame objects the window refers to.
  TTirloTargetUsbDevice* TargetController() const;
  TTirloTargetObject* Target() const { return fTarget; }
  TTirloStubTargetObject* TargetStub() const { return fTargetStub; }
  // The held network controller, the network target whose update is
  // offered and the network target bootloader being handled.
  TTirloWireless* NetworkController() const;
  TCustom485Target* NetworkTarget() const { return f485Target; }
  TTargetStub* NetworkStub() const { return f485Stub; }
  bool UpdateEnabled() const { return fUpdateEnabled; }
  // Every device object the window holds or keeps alive, for listings.
  std::vector<TCommonTirloUsbDevice*> HeldDevices() const;

 private:
  using TClickAction = std::function<void()>;

  bool PrepareUserFolder();
  void LoadFirmwares();
  void RegisterInterfaces();
  intptr_t WindowProc(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // Inspection and offer.
  enum class TInspectResult { Freed, Keep, Finished };
  TInspectResult InspectDevice(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);
  bool FinishUpdate(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind, int step);
  void RejectUnidentified(TCommonTirloUsbDevice& device);
  void LogBusy(uint32_t error);
  void LogOpenError(uint32_t error);
  void DescribeDevice(TCommonTirloUsbDevice& device, bool restoreFailedBefore);
  void OfferUpdate(TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image);
  bool AppliesUsb30Rule(TCommonTirloUsbDevice& device);
  void SetUpdateButton(bool enabled);
  void SetActiveDevice(TCommonTirloUsbDevice* device);

  // Flashing.
  void StartUsbUpdate(TCommonTirloUsbDevice& device);
  bool UnlockIfNeeded(TCommonTirloUsbDevice& device);
  void ArmTimer(TClickAction action, uint32_t interval = kUsbTimerInterval);
  void Timer1Timer();
  void FlashStub();
  void WriteStep(const TSerialNum& serial, int step);
  void Failed(TUpdateFailure reason, const TSerialNum& serial, uint32_t error = 0);

  // Parameter preservation.
  bool SaveParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);
  bool RestoreParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);

  // Targets of the USB target controller.
  void AttachTargets(const TDeviceKindRow& kind, TCommonTirloUsbDevice& device);
  void TargetConnected(TTirloTargetUsbDevice& controller, TTirloTargetObject& target);
  void TargetDisconnected(TTirloTargetUsbDevice& controller, TTirloTargetObject& target);
  void TargetStubConnected(TTirloTargetUsbDevice& controller, TTirloTargetObject& stub);
  void TargetStubDisconnected(TTirloTargetUsbDevice& controller, TTirloTargetObject& stub);
  void TargetRejected(const std::string& text);
  const TTirloUsbFirmware* DescribeTarget(const TTirloTargetObject& target);
  void StartTargetUpdate();
  void FlashTargetStub();

  // Targets of the network controller.
  void AttachNetworkTargets(TCommonTirloUsbDevice& device);
  void NetworkTargetConnected(TTirloWireless& controller, TCustom485Target& target);
  void NetworkTargetDisconnected(TTirloWireless& controller, TCustom485Target& target);
  void NetworkStubConnected(TTargetStub& stub);
  void Set485Stub(TTargetStub* stub);
  bool Validates485Stub(const TTargetStub& stub) const;
  void Reconnect485Stub(TTargetStub& stub);
  void Start485TargetUpdate();
  void Flash485Stub();
  void Validate485Stub();
  // The controller's targets lose their power before it is let go.
  static void TurnNetworkPowerOff(TCommonTirloUsbDevice& device);

  // Arrival and removal.
  void OnKindArrival(const TDeviceKindRow& kind, const std::string& path);
  void OnKindRemoval(const TDeviceKindRow& kind, const std::string& path);
  void OnStubArrival(const std::string& path);
  void OnStubRemoval(const std::string& path);
  std::unique_ptr<TCommonTirloUsbDevice>& Held(TDeviceKind kind) { return fHeld[static_cast<size_t>(kind)]; }
  const TDeviceKindRow* KindOf(const TCommonTirloUsbDevice& device) const;
  void SetStub(std::unique_ptr<TCommonTirloUsbDevice> stub);
  void ReleaseDevice(std::unique_ptr<TCommonTirloUsbDevice> device);
  void Retire(std::unique_ptr<TCommonTirloUsbDevice> device);

  TUpdaterView& fView;
  TAppSettings fSettings;
  std::filesystem::path fUserPath;
  std::optional<TParameterFile> fParameters;
  TTirloUsbFirmwareCollection fFirmwares;
  std::optional<TWinVer> fWinVer;

  std::unique_ptr<TMessageWindow> fWindow;
  TClickAction fClickAction;
  TClickAction fTimerAction;
  static constexpr uint32_t kUsbTimerInterval = 200;
  static constexpr uint32_t kTargetTimerInterval = 250;
  bool fUpdateEnabled = false;

  // The frame shown or offered, and the frame bootloader being handled; both
  // belong to the target controller and are dropped in its disconnect events.
  // Declared before the devices, so they outlive the controller's last events.
  TTirloTargetObject* fTarget = nullptr;
  TTirloStubTargetObject* fTargetStub = nullptr;
  // Bumped whenever fTargetStub changes, so the frame flashing loop notices a
  // bootloader that left and came back during one pump.
  uint64_t fTargetStubGeneration = 0;
  // The network target offered and the network target bootloader handled;
  // both belong to the network controller and are dropped in its
  // disconnect event.
  TCustom485Target* f485Target = nullptr;
  TTargetStub* f485Stub = nullptr;
  // Bumped whenever f485Stub changes.
  uint64_t f485StubGeneration = 0;
  // Serial numbers of network target bootloaders told to start their
  // application, with the application connects counted then: one that comes
  // back as a bootloader with no application connect since is left alone.
  std::vector<std::pair<TSerialNum, int32_t>> f485Restarted;

  // The device held for each interface class, in the order of the kind table.
  std::array<std::unique_ptr<TCommonTirloUsbDevice>, kDeviceKindCount> fHeld;
  TCommonTirloUsbDevice* fActiveDevice = nullptr;
  // Bumped whenever fActiveDevice changes, so code that ran a nested message
  // loop (a dialog, a flashing loop) notices that its device went.
  uint64_t fActiveGeneration = 0;
  // Bumped whenever the held bootloader changes, so a flashing loop notices a
  // bootloader that left and another that arrived during one pump.
  uint64_t fStubGeneration = 0;
  // Objects no field holds any more that stay open until the window goes:
  // devices back from an update, and ones replaced in their field.
  std::vector<std::unique_ptr<TCommonTirloUsbDevice>> fRetired;
  // Declared last: destroyed first, so no notification reaches a
  // half-destroyed window.
  std::unique_ptr<TDeviceNotifier> fDN;
};

}  // namespace tirlo
