/*
 * Runs reads and control requests on one device handle. Each call gives RunOverlapped a function
 * that starts the request and one that fetches its result, together with the tracker that the
 * destructor later waits on.
 */
#include "platform/win32/win32_device_file.h"

#include "platform/win_error.h"

namespace tirlo {

TWin32DeviceFile::~TWin32DeviceFile() {
  // Cancelling comes first, or the wait could last as long as a read that gets no data. The handle
  // closes last, since results are fetched through it.
  CancelIoEx(fHandle, nullptr);
  fTracker.WaitIdle();
  CloseHandle(fHandle);
}

namespace {

TIoResult FileResult(HANDLE handle) {
  return [handle](OVERLAPPED& o, uint32_t& transferred) -> uint32_t {
    DWORD n = 0;
    // FALSE means do not wait: a request still pending gives an error here.
    BOOL ok = GetOverlappedResult(handle, &o, &n, FALSE);
    transferred = n;
    return ok ? kErrorSuccess : GetLastError();
  };
}

DWORD Size(size_t n) { return static_cast<DWORD>(n); }

}  // namespace

uint32_t TWin32DeviceFile::Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) {
  auto start = [&](OVERLAPPED* o) { return ReadFile(fHandle, buffer.data(), Size(buffer.size()), nullptr, o); };
  return RunOverlapped(fTracker, ov, start, FileResult(fHandle), transferred);
}

uint32_t TWin32DeviceFile::IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                     uint32_t& transferred, TOverlapped* ov) {
  auto start = [&](OVERLAPPED* o) {
    return DeviceIoControl(fHandle, code, const_cast<uint8_t*>(in.data()), Size(in.size()), out.data(),
                           Size(out.size()), nullptr, o);
  };
  return RunOverlapped(fTracker, ov, start, FileResult(fHandle), transferred);
}

// Reaches only requests issued by the calling thread, unlike the CancelIoEx call in the
// destructor.
uint32_t TWin32DeviceFile::CancelIo() { return ::CancelIo(fHandle) ? kErrorSuccess : GetLastError(); }

}  // namespace tirlo
