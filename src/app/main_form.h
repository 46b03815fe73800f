#pragma once
// TForm1, the updater's main window behaviour: start-up (data folder,
// firmware set, device notifications), the device held per kind and the
// controllers' targets, inspection and the update offer, and the queue of
// pending work that runs one update flow (update_flow.h) at a time, with
// parameters saved and restored and each attempt recorded in the history.
// Beside it the window's message, title and device handling states. It
// drives a TUpdaterView and the seam's message loop and knows no toolkit.
// Everything runs on the main thread.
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
#include "app/carriers.h"
#include "app/device_kinds.h"
#include "app/parameter_file.h"
#include "app/update_flow.h"
#include "app/update_history.h"
#include "app/updater_images.h"
#include "app/updater_view.h"
#include "app/work_queue.h"
#include "common/win_ver.h"
#include "devices/common_tirlo_usb_device.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "platform/message_loop.h"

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

class TForm1 : private TFlowHost {
 public:
  TForm1(TUpdaterView& view, TAppSettings settings = {});
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Start-up. False when the data folder is unusable: the error box has been
  // shown and the program must end without handling devices.
  bool FormCreate();
  // Closes the held devices; the objects go with the window.
  void FormClose();

  // The Update button's click: runs its current action (none at start).
  void ClickUpdate();
  // The offer on screen is turned down: it is withdrawn, and its object is
  // not offered again until it arrives anew; the next work is taken.
  void DeclineOffer();
  // The window that receives kWmStartUpdate and runs the timer; for views
  // and scripts that send the message.
  TMessageWindow* Window() const { return fWindow.get(); }

  void Log(std::string_view text);
  TTirloUsbFirmware* FindFirmware(uint16_t productId, uint16_t versionHW) const;

  // State, for views, scripts and tests.
  const std::filesystem::path& UserPath() const { return fUserPath; }
  const TTirloUsbFirmwareCollection& Firmwares() const { return fImages->Images; }
  // The images with where each comes from (built-in or a fetched set).
  const TUpdaterImages& Images() const { return *fImages; }
  // A refresh stored a newer set: it is loaded now and used from the next
  // offer on; while an update runs or a device is on screen, afterwards.
  void StoredSetChanged();
  TCommonTirloUsbDevice* ActiveDevice() const { return fActiveDevice; }
  TTirloStubUSBDevice* Stub() const;
  // The held USB target controller, the frame whose update is offered and
  // the frame bootloader being handled.
  TTirloTargetUsbDevice* TargetController() const;
  TTirloTargetObject* Target() const { return OfferedTarget(TCarrierKind::Frame); }
  TTirloTargetObject* TargetStub() const { return FlowBootloader(TCarrierKind::Frame); }
  // The held network controller, the network target whose update is
  // offered and the network target bootloader being handled.
  TTirloWireless* NetworkController() const;
  TTirloTargetObject* NetworkTarget() const { return OfferedTarget(TCarrierKind::NetworkTarget); }
  TTirloTargetObject* NetworkStub() const { return FlowBootloader(TCarrierKind::NetworkTarget); }
  bool UpdateEnabled() const { return fUpdateEnabled; }
  // Whether an update flow is under way, and how much work waits for it.
  bool FlowRunning() const { return fFlashing || (fFlow && !fFlow->Done()); }
  size_t PendingWork() const { return fQueue.Size(); }
  // Whether a held device, or a target of a held controller, has the serial number.
  bool ObjectPresent(const TSerialNum& serial) const;
  // Every device object the window holds or keeps alive, for listings.
  std::vector<TCommonTirloUsbDevice*> HeldDevices() const;

 private:
  using TClickAction = std::function<void()>;

  // The timer of the next step of a flow, and the running flow's deadline.
  static constexpr uintptr_t kTimer1 = 1;
  static constexpr uintptr_t kDeadlineTimer = 2;
  // Posted when the window may take its next pending work.
  static constexpr uint32_t kMsgNextWork = kWmUser + 2;
  // A version or id as four hex digits.
  static std::string Hex4(uint16_t value);

  bool PrepareUserFolder();
  // The built-in set merged with the stored one; a refused stored set gives
  // one line in problem.
  void LoadFirmwares(std::string& problem);
  // Takes newly loaded images when no update runs and no device is on screen.
  void TakeNewImages();
  // The record with the set its image comes from.
  THistoryRecord WithImageSet(const THistoryRecord& record) const;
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
  void OfferUpdate(TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image, const TWorkKey& key);
  // The system's release, read once for the USB 3.0 rule.
  TWinVer Release();
  void SetUpdateButton(bool enabled);
  void SetActiveDevice(TCommonTirloUsbDevice* device);

  // Flashing.
  void StartUsbUpdate(TCommonTirloUsbDevice& device);
  bool UnlockIfNeeded(TCommonTirloUsbDevice& device);
  void Failed(TUpdateFailure reason, const TSerialNum& serial, uint32_t error = 0);

  // The update flows and the queue of pending work.
  TUpdaterView& View() override { return fView; }
  const TTirloUsbFirmware* FindImage(uint16_t productId, uint16_t versionHW) const override;
  void WriteStep(const TSerialNum& serial, int step) override;
  void ArmFlash(uint32_t interval) override;
  void ArmDeadline(uint32_t ms) override;
  void FlowEnded() override;
  void Requeue(const TWorkKey& key, bool parked) override;
  void Report(const TUpdateResult& result) override;
  void Record(const TUpdateResult& result) override;
  void BootloaderTaken(bool rewrite) override;
  bool StartsUpToDateBootloaders() const override { return fSettings.StartsUpToDateBootloaders; }
  void StartFlow(std::unique_ptr<TCarrier> carrier, const TWorkKey& key);
  bool FlowOf(const TWorkKey& key) const { return FlowRunning() && fFlow->Key() == key; }
  bool OfferShown() const { return fOffer.has_value(); }
  void Offer(const TWorkKey& key, TClickAction action);
  void EndOffer(const TWorkKey& key);
  void PostNextWork();
  void NextWork();
  bool Ready(const TWorkKey& key) const;
  void Resolve(const TWorkKey& key);
  TTirloTargetObject* OfferedTarget(TCarrierKind carrier) const;
  TTirloTargetObject* FlowBootloader(TCarrierKind carrier) const;

  // The update history's records of the attempts (update_attempts.cpp).
  THistoryRecord UsbAttempt(TCommonTirloUsbDevice& device, const TDeviceKindRow* kind) const;
  THistoryRecord TargetAttempt(const TWorkKey& key, const TTirloTargetObject& target) const;
  // The object of the running flow, as its bootloader tells it.
  THistoryRecord FlowAttempt() const;
  void BeginAttempt(const THistoryRecord& object);
  void HistoryWritten(bool written);

  // Parameter preservation.
  bool SaveParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);
  bool RestoreParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);

  // Targets of both controller kinds.
  void AttachTargets(const TDeviceKindRow& kind, TCommonTirloUsbDevice& device);
  // Unbinds the window from a controller's targets and drops their work;
  // false for devices without targets.
  bool DetachTargets(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind);
  void TargetArrived(const TWorkKey& key, TTirloTargetObject& target);
  void TargetStubArrived(const TWorkKey& key, TTirloTargetObject& stub);
  void TargetLeft(const TWorkKey& key, TTirloTargetObject& target);
  void DescribeTarget(const TTirloTargetObject& target);
  void JudgeTarget(const TWorkKey& key, TTirloTargetObject& target);
  void StartTargetUpdate(const TWorkKey& key);
  std::unique_ptr<TTargetCarrier> MakeTargetCarrier(const TWorkKey& key) const;
  static TWorkKey FrameKey(const TTirloTargetUsbDevice& controller);
  static TWorkKey NetworkKey(const TTirloWireless& controller, const TTirloTargetObject& target);
  // The controller's targets lose their power before it is let go.
  void TurnNetworkPowerOff(TCommonTirloUsbDevice& device) const;

  // Arrival and removal.
  void OnKindArrival(const TDeviceKindRow& kind, const std::string& path);
  void OnKindRemoval(const TDeviceKindRow& kind, const std::string& path);
  void OnStubArrival(const std::string& path);
  void OnStubRemoval(const std::string& path);
  bool TakesStub(TTirloStubUSBDevice& stub);
  bool WaitsForItsController(const TDeviceKindRow& kind) const;
  bool ReturnsFromItsUpdate(const TDeviceKindRow& kind, const std::string& path);
  bool HasWork(const TCommonTirloUsbDevice& controller) const;
  std::unique_ptr<TCommonTirloUsbDevice>& Held(TDeviceKind kind) { return fHeld[static_cast<size_t>(kind)]; }
  const TDeviceKindRow* KindOf(const TCommonTirloUsbDevice& device) const;
  void SetStub(std::unique_ptr<TCommonTirloUsbDevice> stub);
  void ReleaseDevice(std::unique_ptr<TCommonTirloUsbDevice> device, const TDeviceKindRow& kind);
  void Retire(std::unique_ptr<TCommonTirloUsbDevice> device, const TDeviceKindRow& kind);

  TUpdaterView& fView;
  TAppSettings fSettings;
  std::filesystem::path fUserPath;
  std::optional<TParameterFile> fParameters;
  std::optional<TUpdateHistory> fHistory;
  // A failed history write is logged once.
  bool fHistoryFailed = false;
  // The images in use, the ones loaded to replace them, and replaced ones,
  // kept until the window goes for whoever still points into them.
  std::unique_ptr<TUpdaterImages> fImages = std::make_unique<TUpdaterImages>();
  std::unique_ptr<TUpdaterImages> fNewImages;
  std::vector<std::unique_ptr<TUpdaterImages>> fRetiredImages;
  std::optional<TWinVer> fWinVer;

  std::unique_ptr<TMessageWindow> fWindow;
  TClickAction fClickAction;
  // The deferral's interval: 200 ms as designed; the target flows set 250 ms
  // and the USB flow leaves it as it finds it.
  uint32_t fTimerInterval = 200;
  bool fUpdateEnabled = false;

  // The one update flow under way (or the last one, ended), the object whose
  // offer is on screen, and the work that waits for both.
  std::unique_ptr<TUpdateFlow> fFlow;
  // A flow is flashing: its loop may process messages, and the window takes
  // no new flow until the loop is left, even when this one ended meanwhile.
  bool fFlashing = false;
  std::optional<TWorkKey> fOffer;
  TWorkQueue fQueue;
  bool fNextWorkPosted = false;

  // The device held for each interface class, in the order of the kind table.
  std::array<std::unique_ptr<TCommonTirloUsbDevice>, kDeviceKindCount> fHeld;
  TCommonTirloUsbDevice* fActiveDevice = nullptr;
  // Bumped whenever fActiveDevice changes, so code that ran a nested message
  // loop (a dialog) notices that its device went.
  uint64_t fActiveGeneration = 0;
  // Objects no field holds any more that stay open until the window goes:
  // devices back from an update, and ones replaced in their field.
  std::vector<std::unique_ptr<TCommonTirloUsbDevice>> fRetired;
  // Declared last: destroyed first, so no notification reaches a
  // half-destroyed window.
  std::unique_ptr<TDeviceNotifier> fDN;
};

}  // namespace tirlo
