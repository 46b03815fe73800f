#pragma once
// The user-mode side of the test bus under Wine (tirlo_winbus.sys): plugs
// and unplugs its children and serves their reads and device control
// requests. The driver hands each request to a thread here, which keeps one
// IOCTL_WINBUS_NEXT_REQUEST pending at the bus's control device; the
// request's answer goes back with IOCTL_WINBUS_ANSWER, at once or later
// (a read held until the device has data).
//
//   TWinBusHarness bus;                       // the bus must be installed
//   bus.Serve([&](const TWinBusRequest& r) { return TWinBusAnswer{...}; });
//   bus.Plug(1, classGuid, L"USB\\VID_2B1A&PID_0001");
//
// Threads: the handler runs on the harness's serving thread, one request at
// a time, from Serve until StopServing (or the destructor); Plug, Unplug
// and Answer may be called from any thread.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tirlo::test {

struct TWinBusRequest {
  uint64_t Tag = 0;
  uint32_t ChildId = 0;
  uint32_t Kind = 0;  // WINBUS_READ, WINBUS_DEVICE_CONTROL, WINBUS_CANCELLED
  uint32_t IoControlCode = 0;
  uint32_t OutputLength = 0;
  std::vector<uint8_t> Input;
};

struct TWinBusAnswer {
  LONG Status = 0;  // NTSTATUS
  std::vector<uint8_t> Output;
};

class TWinBusHarness {
 public:
  // Opens the control device. Valid() is false when the bus is not
  // installed (Error() says why).
  TWinBusHarness();
  ~TWinBusHarness();
  TWinBusHarness(const TWinBusHarness&) = delete;
  TWinBusHarness& operator=(const TWinBusHarness&) = delete;

  bool Valid() const { return fControl != INVALID_HANDLE_VALUE; }
  DWORD Error() const { return fError; }

  // Starts serving the children's requests with `handler`. An empty answer
  // holds the request: it is answered later with Answer(tag, ...).
  using THandler = std::function<std::optional<TWinBusAnswer>(const TWinBusRequest&)>;
  void Serve(THandler handler);
  // Ends the serving thread; the handler is not called after it returns.
  void StopServing();

  DWORD Plug(uint32_t childId, const GUID& interfaceClass, const std::wstring& hardwareId);
  DWORD Unplug(uint32_t childId);
  // ERROR_NOT_FOUND when the request is gone (cancelled, or its device left).
  DWORD Answer(uint64_t tag, const TWinBusAnswer& answer);

 private:
  DWORD Control(DWORD code, const void* in, DWORD inLength);
  void ServeLoop();
  bool NextRequest(TWinBusRequest& request);

  HANDLE fControl = INVALID_HANDLE_VALUE;
  HANDLE fStop = nullptr;
  DWORD fError = 0;
  THandler fHandler;
  std::thread fServer;
};

}  // namespace tirlo::test
