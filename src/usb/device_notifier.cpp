/*
 * Turns device-change messages sent to a hidden window into handler calls. Each registered class
 * has a record with its registration, its handlers and two running flags; WindowProc passes a
 * message to DeviceChange, which looks up the record by GUID and calls Notify. FindDevices reaches
 * Notify without a message, by listing the devices already present. Classes must be added before
 * FindDevices, since it walks the records alone.
 */
#include "usb/device_notifier.h"

#include "platform/platform.h"
#include "platform/win_error.h"
#include "usb/device_interface.h"

namespace tirlo {

TDeviceNotifier::TDeviceNotifier()
    : hWnd(Messages().CreateWindow(
          [this](uint32_t Msg, uintptr_t WParam, intptr_t LParam) { return WindowProc(Msg, WParam, LParam); })) {}

TDeviceNotifier::~TDeviceNotifier() {
  // Registrations were made against this window, so they end before it does.
  for (auto it = fNotifiers.rbegin(); it != fNotifiers.rend(); ++it) it->hDevNotify.reset();
  fNotifiers.clear();
  hWnd.reset();
}

bool TDeviceNotifier::AddInterface(const TGUID& GUID) {
  TNotifierRecord record;
  record.GUID = GUID;
  record.fOnInsertObj = fOnInsertObj;
  record.fOnRemoveObj = fOnRemoveObj;
  return Register(std::move(record));
}

bool TDeviceNotifier::AddInterface(const TGUID& GUID, TDeviceNotifyObj OnInsertObj,
                                   TDeviceNotifyObj OnRemoveObj) {
  TNotifierRecord record;
  record.GUID = GUID;
  record.fOnInsertObj = std::move(OnInsertObj);
  record.fOnRemoveObj = std::move(OnRemoveObj);
  return Register(std::move(record));
}

bool TDeviceNotifier::AddInterface(const TGUID& GUID, TDeviceNotify OnInsert, TDeviceNotify OnRemove) {
  TNotifierRecord record;
  record.GUID = GUID;
  record.fOnInsert = OnInsert;
  record.fOnRemove = OnRemove;
  return Register(std::move(record));
}

bool TDeviceNotifier::Register(TNotifierRecord record) {
  uint32_t error = kErrorSuccess;
  record.hDevNotify = hWnd ? Devices().RegisterDeviceNotification(*hWnd, record.GUID, error) : nullptr;
  if (!hWnd) error = kErrorInvalidWindowHandle;
  fLastError = error;
  if (!record.hDevNotify) return false;
  // Stored only after success, so a refused class leaves no record behind.
  fNotifiers.push_back(std::move(record));
  return true;
}

TNotifierRecord* TDeviceNotifier::FindRecord(const TGUID& GUID) {
  // The first match wins: of two records for one GUID, the second gets no messages, though
  // FindDevices visits both.
  for (auto& record : fNotifiers) {
    if (record.GUID == GUID) return &record;
  }
  return nullptr;
}

void TDeviceNotifier::Notify(TNotifierRecord& record, bool arrival, const TGUID& GUID,
                             const std::string& Name) {
  bool& flag = arrival ? record.Inserting : record.Removing;
  flag = true;
  try {
    const TDeviceNotifyObj& bound = arrival ? record.fOnInsertObj : record.fOnRemoveObj;
    const TDeviceNotify plain = arrival ? record.fOnInsert : record.fOnRemove;
    // Last choice, read at call time: a default set after AddInterface still serves a record that
    // has no handler of its own.
    const TDeviceNotifyObj& fallback = arrival ? fOnInsertObj : fOnRemoveObj;
    if (bound) {
      bound(this, GUID, Name);
    } else if (plain) {
      plain(this, GUID, Name);
    } else if (fallback) {
      fallback(this, GUID, Name);
    }
  } catch (...) {
    // A failing handler must not take the message loop down.
  }
  flag = false;
}

intptr_t TDeviceNotifier::DeviceChange(uintptr_t EventCode, const TDevBroadcastHeader* Header) {
  const bool arrival = EventCode == kDbtDeviceArrival;
  if (!arrival && EventCode != kDbtDeviceRemoveComplete) return 1;
  if (!Header || Header->DeviceType != kDbtDevTypDeviceInterface) return 1;
  const auto& broadcast = static_cast<const TDevBroadcastDeviceInterface&>(*Header);
  TNotifierRecord* record = FindRecord(broadcast.ClassGuid);
  // A handler that pumps messages can bring control back here; a further change of that class is
  // then dropped, not queued.
  if (!record || record->Inserting || record->Removing) return 1;
  const std::string name = broadcast.Name;
  Notify(*record, arrival, broadcast.ClassGuid, name);
  return 1;
}

intptr_t TDeviceNotifier::WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (Msg != kWmDeviceChange) return 0;
  return DeviceChange(WParam, reinterpret_cast<const TDevBroadcastHeader*>(LParam));
}

void TDeviceNotifier::FindDevices() {
  // The size is read again each round, so a class that a handler adds here is visited in the same
  // pass.
  for (std::size_t i = 0; i < fNotifiers.size(); ++i) {
    TNotifierRecord& record = fNotifiers[i];
    const TGUID guid = record.GUID;
    TUsbDeviceEnumerator devices(guid);
    for (std::size_t d = 0; d < devices.Count(); ++d) {
      if (record.Inserting || record.Removing) continue;
      Notify(record, true, guid, devices.DeviceInfo(d).Path());
    }
  }
}

}  // namespace tirlo
