#pragma once
// TDeviceNotifier: reports arrivals and removals of device interfaces of the
// registered classes, from the message loop of the thread that created it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/guid.h"
#include "platform/device_system.h"
#include "platform/message_loop.h"

namespace tirlo {

class TDeviceNotifier;

// Arrival or removal handler: (Sender = the notifier, interface class, device path).
using TDeviceNotifyObj = std::function<void(TDeviceNotifier* Sender, const TGUID& GUID, const std::string& Name)>;
using TDeviceNotify = void (*)(TDeviceNotifier* Sender, const TGUID& GUID, const std::string& Name);

// One registered interface class.
struct TNotifierRecord {
  TGUID GUID;
  std::unique_ptr<TDeviceNotification> hDevNotify;
  TDeviceNotifyObj fOnInsertObj;
  TDeviceNotifyObj fOnRemoveObj;
  TDeviceNotify fOnInsert = nullptr;
  TDeviceNotify fOnRemove = nullptr;
  bool Removing = false;   // a removal handler of this class is running
  bool Inserting = false;  // an arrival handler of this class is running
};

class TDeviceNotifier {
 public:
  // Creates the hidden window on the calling thread (the main thread).
  TDeviceNotifier();
  TDeviceNotifier(const TDeviceNotifier&) = delete;
  TDeviceNotifier& operator=(const TDeviceNotifier&) = delete;
  // Unregisters the classes, last first, then destroys the window.
  ~TDeviceNotifier();

  // Watches a class with the current default handlers, with two bound
  // handlers, or with two plain procedures. False (and LastError) when the
  // system refused the registration; the class is then not watched.
  bool AddInterface(const TGUID& GUID);
  bool AddInterface(const TGUID& GUID, TDeviceNotifyObj OnInsertObj, TDeviceNotifyObj OnRemoveObj);
  bool AddInterface(const TGUID& GUID, TDeviceNotify OnInsert, TDeviceNotify OnRemove);

  // Reports the interfaces present now through the arrival handlers.
  void FindDevices();

  const TDeviceNotifyObj& OnInsertDefault() const { return fOnInsertObj; }
  void SetOnInsertDefault(TDeviceNotifyObj value) { fOnInsertObj = std::move(value); }
  const TDeviceNotifyObj& OnRemoveDefault() const { return fOnRemoveObj; }
  void SetOnRemoveDefault(TDeviceNotifyObj value) { fOnRemoveObj = std::move(value); }
  // The system's error code after the last registration.
  uint32_t LastError() const { return fLastError; }

  // The device-change message as the window receives it; returns 1.
  intptr_t DeviceChange(uintptr_t EventCode, const TDevBroadcastHeader* Header);

 private:
  bool Register(TNotifierRecord record);
  TNotifierRecord* FindRecord(const TGUID& GUID);
  // Calls the first handler that is set, with the record's flag raised.
  void Notify(TNotifierRecord& record, bool arrival, const TGUID& GUID, const std::string& Name);
  intptr_t WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

  std::unique_ptr<TMessageWindow> hWnd;
  TDeviceNotifyObj fOnInsertObj;
  TDeviceNotifyObj fOnRemoveObj;
  std::deque<TNotifierRecord> fNotifiers;  // stable while handlers add classes
  uint32_t fLastError = 0;
};

}  // namespace tirlo
