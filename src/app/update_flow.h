#pragma once
// One update of one object, whatever carries it (a USB device, the frame of
// a target controller, a network target): the switch to the bootloader,
// the bootloader's arrival and the choice to rewrite, validate or leave it,
// the flashing engine, the restart into the new firmware and the wait until
// the object is seen running it. What differs between carriers is a
// TCarrier. The window runs one flow at a time; everything runs on the main
// thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/flashing_engine.h"
#include "app/updater_view.h"
#include "app/work_queue.h"
#include "common/serial_number.h"

namespace tirlo {

class TTirloTargetObject;
class TTirloUsbFirmware;

// What a flow uses of the window.
class TFlowHost {
 public:
  virtual ~TFlowHost() = default;
  virtual TUpdaterView& View() = 0;
  virtual const TTirloUsbFirmware* FindImage(uint16_t productId, uint16_t versionHW) const = 0;
  virtual void WriteStep(const TSerialNum& serial, int step) = 0;
  // The one-shot deferral that starts the flashing (interval 0: as it is).
  virtual void ArmFlash(uint32_t interval) = 0;
  // The flow's deadline for the next thing it waits for; 0 stops it.
  virtual void ArmDeadline(uint32_t ms) = 0;
  // The flow has ended: the window takes its next work.
  virtual void FlowEnded() = 0;
  // Puts the key back in the window's queue (parked: kept, not taken again
  // until its object arrives anew).
  virtual void Requeue(const TWorkKey& key, bool parked) = 0;
  // An outcome of the flow or its carrier: recorded in the update history
  // and told to the view.
  virtual void Report(const TUpdateResult& result) = 0;
  // An outcome that only the history records: a switch that did not
  // happen, a bootloader that was only validated and started.
  virtual void Record(const TUpdateResult& result) = 0;
  // The flow takes up a bootloader that it did not switch, to rewrite it or
  // only to validate and start it: the object's interrupted attempt is
  // resumed, or, for a rewrite, one is begun.
  virtual void BootloaderTaken(bool rewrite) = 0;
  // Whether a target bootloader as new as the image is validated and
  // started, whatever its carrier does by itself.
  virtual bool StartsUpToDateBootloaders() const { return false; }
};

// The texts and choices of one kind of carrier.
struct TCarrierRecord {
  const TFlashSequence* Sequence = nullptr;
  // The deferral's interval; 0 leaves it as it is.
  uint32_t TimerInterval = 0;
  // Whether a bootloader that arrives decides between rewriting, validating
  // and leaving it (targets), or is always rewritten (USB).
  bool Decides = true;
  // Whether a bootloader as new as the image is validated and started.
  bool ValidatesUpToDate = false;
  // Whether an object that did not switch to its bootloader in time is
  // offered again (targets); a USB device stays as it is until replugged.
  bool OffersAgain = true;
  std::string_view NoImageToFlash;
};

// What differs between carriers. A carrier holds the objects of one key
// while they are present; the window tells it when they come and go.
class TCarrier {
 public:
  virtual ~TCarrier() = default;
  virtual const TCarrierRecord& Record() const = 0;
  // The bootloader being handled; null while none is present.
  virtual TBootloader* Bootloader() const = 0;
  // The bootloader as the target object its controller reports; null for USB.
  virtual const TTirloTargetObject* Object() const { return nullptr; }
  // Who the bootloader is, once identified.
  virtual TSerialNum Serial() const = 0;
  virtual uint16_t ProductId() const = 0;
  virtual uint16_t VersionHW() const = 0;
  virtual uint16_t VersionFW() const = 0;
  // Reads and logs what the flow needs of a bootloader that arrived; false
  // (logged and reported) when a read failed.
  virtual bool Identify(TFlowHost& host) = 0;
  // Before flashing: the bootloader is read again where the carrier needs it.
  virtual bool Reidentify(TFlowHost&) { return true; }
  // The step records written around the blocks.
  virtual TFlashHooks StepHooks(TFlowHost&) { return {}; }
  // After a good validation: the success lines and the restart into the new
  // firmware. False when the restart request failed.
  virtual bool Restart(TFlowHost& host) = 0;
  // The request that starts a validated flash again, without the success lines.
  virtual bool Reconnect() = 0;
  // Drops every object reference: the objects are gone with their controller.
  virtual void Forget() = 0;
};

class TUpdateFlow {
 public:
  enum class TState { Switching, Armed, Flashing, Validating, Returning, Done };

  TUpdateFlow(TFlowHost& host, std::unique_ptr<TCarrier> carrier, TWorkKey key);

  const TWorkKey& Key() const { return fKey; }
  TCarrier& Carrier() const { return *fCarrier; }
  TState State() const { return fState; }
  // The serial number of the bootloader being handled, once identified.
  const TSerialNum& Serial() const { return fSerial; }
  bool Done() const { return fState == TState::Done; }
  // Whether a bootloader of the key that arrives now belongs to this flow.
  bool TakesBootloader() const { return fState == TState::Switching || fState == TState::Returning; }

  // The offered object was told to switch to its bootloader.
  void Switched(const TSerialNum& serial);
  // The carrier's bootloader arrived (after a switch, on its own, or back
  // after the restart).
  void BootloaderArrived();
  // The deferral fired.
  void Flash();
  // The object arrived running firmware `versionFW`.
  void ObjectArrived(uint16_t versionFW);
  // The deadline passed.
  void Overdue();
  // The carrier's objects are gone for good (its controller left).
  void Abandon();

 private:
  const TTirloUsbFirmware* Image() const;
  void Decide(const TTirloUsbFirmware& image);
  void Arm();
  void ValidateAndStart();
  void RestartAgain();
  void TakeUp(bool rewrite);
  void End(std::optional<TUpdateResult> result);
  void Log(std::string_view line) { fHost.View().AddLogLine(line); }

  TFlowHost& fHost;
  std::unique_ptr<TCarrier> fCarrier;
  TWorkKey fKey;
  TState fState = TState::Armed;
  TSerialNum fSerial;
  uint16_t fImageVersion = 0;
  bool fFlashed = false;
  // The update history's attempt is the flow's own: begun at the click that
  // switched the object, or taken up with its bootloader for a rewrite.
  bool fAttempted = false;
  bool fValidateTaken = false;
  // The restart was tried again once after the object stayed in its bootloader.
  bool fRestartedAgain = false;
};

// How long a flow waits for a switched object's bootloader, and for a
// restarted object to come back, before it looks again.
inline constexpr uint32_t kSwitchDeadlineMs = 10000;
inline constexpr uint32_t kReturnDeadlineMs = 3000;

}  // namespace tirlo
