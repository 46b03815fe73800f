/*
 * Talks to the test bus driver over one overlapped handle to its control device. Control sends
 * PLUG, UNPLUG and ANSWER calls and waits for each to finish, while NextRequest waits for the
 * driver's next request or for fStop. Serve starts a thread that loops over NextRequest, passes
 * each request to the handler and sends back the answer; when the handler returns none, the
 * request stays held in the driver. StopServing must end that thread before the handles are
 * closed, as the destructor does.
 */
#include "winbus/support/winbus_harness.h"

#include <cstring>

#include "winbus/winbus_protocol.h"

namespace tirlo::test {

TWinBusHarness::TWinBusHarness() {
  // Overlapped, so that the serving thread's pending NEXT_REQUEST does not block a Plug or Answer
  // sent on the same handle by another thread.
  fControl = CreateFileW(WINBUS_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (fControl == INVALID_HANDLE_VALUE) {
    fError = GetLastError();
    return;
  }
  fStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TWinBusHarness::~TWinBusHarness() {
  if (!Valid()) return;
  StopServing();
  CloseHandle(fStop);
  CloseHandle(fControl);
}

void TWinBusHarness::Serve(THandler handler) {
  if (!Valid() || fServer.joinable()) return;
  fHandler = std::move(handler);
  // StopServing leaves this manual-reset event set; without the reset a second Serve would end at
  // its first wait.
  ResetEvent(fStop);
  fServer = std::thread([this] { ServeLoop(); });
}

void TWinBusHarness::StopServing() {
  if (!fServer.joinable()) return;
  SetEvent(fStop);
  fServer.join();
}

// A control request on the overlapped handle, waited for here.
DWORD TWinBusHarness::Control(DWORD code, const void* in, DWORD inLength) {
  OVERLAPPED ov{};
  // An event for each call, since several threads may wait on the shared handle at once.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  DWORD error = 0;
  if (!DeviceIoControl(fControl, code, const_cast<void*>(in), inLength, nullptr, 0, nullptr, &ov)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) error = GetOverlappedResult(fControl, &ov, &n, TRUE) ? 0 : GetLastError();
  }
  CloseHandle(ov.hEvent);
  return error;
}

DWORD TWinBusHarness::Plug(uint32_t childId, const GUID& interfaceClass, const std::wstring& hardwareId) {
  WINBUS_PLUG plug{};
  plug.InterfaceClass = interfaceClass;
  plug.ChildId = childId;
  // The terminating null needs a place, so the longest id has WINBUS_MAX_ID - 1 characters.
  if (hardwareId.size() >= WINBUS_MAX_ID) return ERROR_INVALID_PARAMETER;
  std::memcpy(plug.HardwareId, hardwareId.c_str(), (hardwareId.size() + 1) * sizeof(wchar_t));
  return Control(IOCTL_WINBUS_PLUG, &plug, sizeof plug);
}

DWORD TWinBusHarness::Unplug(uint32_t childId) {
  ULONG id = childId;
  return Control(IOCTL_WINBUS_UNPLUG, &id, sizeof id);
}

DWORD TWinBusHarness::Answer(uint64_t tag, const TWinBusAnswer& answer) {
  if (answer.Output.size() > WINBUS_MAX_DATA) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> buffer(sizeof(WINBUS_ANSWER) + answer.Output.size());
  WINBUS_ANSWER head{tag, answer.Status, static_cast<ULONG>(answer.Output.size())};
  std::memcpy(buffer.data(), &head, sizeof head);
  if (!answer.Output.empty()) std::memcpy(buffer.data() + sizeof head, answer.Output.data(), answer.Output.size());
  return Control(IOCTL_WINBUS_ANSWER, buffer.data(), static_cast<DWORD>(buffer.size()));
}

// Waits for the driver's next request, or for the stop.
bool TWinBusHarness::NextRequest(TWinBusRequest& request) {
  std::vector<uint8_t> buffer(sizeof(WINBUS_REQUEST) + WINBUS_MAX_DATA);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  bool done = DeviceIoControl(fControl, IOCTL_WINBUS_NEXT_REQUEST, nullptr, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, &ov);
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    HANDLE events[2] = {ov.hEvent, fStop};
    // Index 0 wins when both are signalled, so a request that has arrived is served before the
    // stop. After a cancel the result is still waited for, because buffer and ov must outlive the
    // call.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(fControl, &ov);
    done = GetOverlappedResult(fControl, &ov, &n, TRUE);
  } else if (done) {
    GetOverlappedResult(fControl, &ov, &n, TRUE);
  }
  CloseHandle(ov.hEvent);
  if (!done || n < sizeof(WINBUS_REQUEST)) return false;
  WINBUS_REQUEST head;
  std::memcpy(&head, buffer.data(), sizeof head);
  request.Tag = head.Tag;
  request.ChildId = head.ChildId;
  request.Kind = head.Kind;
  request.IoControlCode = head.IoControlCode;
  request.OutputLength = head.OutputLength;
  DWORD input = head.InputLength < n - sizeof head ? head.InputLength : n - sizeof head;
  request.Input.assign(buffer.begin() + sizeof head, buffer.begin() + sizeof head + input);
  return true;
}

void TWinBusHarness::ServeLoop() {
  TWinBusRequest request;
  while (NextRequest(request)) {
    std::optional<TWinBusAnswer> answer = fHandler(request);
    // A cancellation notice has no request left to answer.
    if (answer && request.Kind != WINBUS_CANCELLED) Answer(request.Tag, *answer);
  }
}

}  // namespace tirlo::test
