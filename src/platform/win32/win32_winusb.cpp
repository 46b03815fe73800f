// WinUSB bound at run time. The library is looked for in the system folder
// only, never beside the program or in the working directory, so that no
// other file of that name can be slipped in.
#include <windows.h>
#include <winusb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/win32/win32_device_file.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

// One entry point per WinUSB function the USB layer calls.
struct TWinUsbFunctions {
  // Null until Bind fills it. decltype takes only the type from winusb.h and does not use the
  // function, so these fields need no import library.
  decltype(&WinUsb_Initialize) Initialize = nullptr;
  decltype(&WinUsb_Free) Free = nullptr;
  decltype(&WinUsb_GetDescriptor) GetDescriptor = nullptr;
  decltype(&WinUsb_ControlTransfer) ControlTransfer = nullptr;
  decltype(&WinUsb_SetPipePolicy) SetPipePolicy = nullptr;
  decltype(&WinUsb_QueryInterfaceSettings) QueryInterfaceSettings = nullptr;
  decltype(&WinUsb_QueryPipe) QueryPipe = nullptr;
  decltype(&WinUsb_ReadPipe) ReadPipe = nullptr;
  decltype(&WinUsb_GetOverlappedResult) GetOverlappedResult = nullptr;
  decltype(&WinUsb_ResetPipe) ResetPipe = nullptr;
  decltype(&WinUsb_AbortPipe) AbortPipe = nullptr;
};

template <typename F>
bool Bind(HMODULE library, const char* name, F& function) {
  // F comes from the field passed in, and nothing checks it against the export, so name and field
  // must be paired correctly in BindAll.
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

// Stops at the first missing name and leaves the later pointers null, so the table may be used
// only when this returns true.
bool BindAll(HMODULE library, TWinUsbFunctions& f) {
  return Bind(library, "WinUsb_Initialize", f.Initialize) && Bind(library, "WinUsb_Free", f.Free) &&
         Bind(library, "WinUsb_GetDescriptor", f.GetDescriptor) &&
         Bind(library, "WinUsb_ControlTransfer", f.ControlTransfer) &&
         Bind(library, "WinUsb_SetPipePolicy", f.SetPipePolicy) &&
         Bind(library, "WinUsb_QueryInterfaceSettings", f.QueryInterfaceSettings) &&
         Bind(library, "WinUsb_QueryPipe", f.QueryPipe) && Bind(library, "WinUsb_ReadPipe", f.ReadPipe) &&
         Bind(library, "WinUsb_GetOverlappedResult", f.GetOverlappedResult) &&
         Bind(library, "WinUsb_ResetPipe", f.ResetPipe) && Bind(library, "WinUsb_AbortPipe", f.AbortPipe);
}

// Must follow the WinUSB call with no other system call in between, which could overwrite the
// thread's last error.
uint32_t Result(BOOL ok) { return ok ? kErrorSuccess : GetLastError(); }

// Owns one WinUSB handle from construction until the destructor frees it. Control requests block
// the caller, while reads go through RunOverlapped and may end on a pool thread, which still uses
// the handle and this object.
class TWin32WinUsbInterface : public TWinUsbInterface {
 public:
  TWin32WinUsbInterface(const TWinUsbFunctions& f, WINUSB_INTERFACE_HANDLE handle) : fF(f), fHandle(handle) {}

  // Aborting the pipes that were read completes their pending reads (995).
  ~TWin32WinUsbInterface() override {
    {
      std::lock_guard lock(fMutex);
      for (uint8_t pipe : fReadPipes) fF.AbortPipe(fHandle, pipe);
    }
    // A pending read's completion calls GetOverlappedResult on fHandle from a pool thread, so the
    // handle is freed only after the last one has called End. Without the aborts above, a read
    // that gets no data could hold this wait indefinitely.
    fTracker.WaitIdle();
    fF.Free(fHandle);
  }

  uint32_t ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> buffer, uint32_t& transferred) override {
    WINUSB_SETUP_PACKET packet{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    ULONG n = 0;
    // The smaller of the two sizes: a 64-byte buffer with a setup length of 18 passes 18, an
    // 8-byte buffer passes 8.
    ULONG length = static_cast<ULONG>(std::min<size_t>(buffer.size(), setup.Length));
    // The null overlapped pointer makes the call block until the transfer ends.
    BOOL ok = fF.ControlTransfer(fHandle, packet, buffer.data(), length, &n, nullptr);
    transferred = n;
    return Result(ok);
  }

  uint32_t GetDescriptor(uint8_t type, uint8_t index, uint16_t languageId, std::span<uint8_t> out,
                         uint32_t& transferred) override {
    ULONG n = 0;
    BOOL ok = fF.GetDescriptor(fHandle, type, index, languageId, out.data(), static_cast<ULONG>(out.size()), &n);
    transferred = n;
    return Result(ok);
  }

  uint32_t SetPipePolicy(uint8_t pipeId, uint32_t policy, std::span<const uint8_t> value) override {
    return Result(fF.SetPipePolicy(fHandle, pipeId, policy, static_cast<ULONG>(value.size()),
                                   const_cast<uint8_t*>(value.data())));
  }

  uint32_t QueryInterfaceSettings(uint8_t alternateSetting, TUsbInterfaceDescriptor& descriptor) override {
    USB_INTERFACE_DESCRIPTOR d{};
    // On failure the caller's descriptor is left as it was.
    if (!fF.QueryInterfaceSettings(fHandle, alternateSetting, &d)) return GetLastError();
    // Filled by position, so this order must match the field order of TUsbInterfaceDescriptor.
    descriptor = {d.bLength,          d.bDescriptorType,    d.bInterfaceNumber,   d.bAlternateSetting,
                  d.bNumEndpoints,    d.bInterfaceClass,    d.bInterfaceSubClass, d.bInterfaceProtocol,
                  d.iInterface};
    return kErrorSuccess;
  }

  uint32_t QueryPipe(uint8_t alternateSetting, uint8_t pipeIndex, TWinUsbPipeInformation& pipe) override {
    WINUSB_PIPE_INFORMATION p{};
    if (!fF.QueryPipe(fHandle, alternateSetting, pipeIndex, &p)) return GetLastError();
    pipe = {static_cast<uint32_t>(p.PipeType), p.PipeId, p.MaximumPacketSize, p.Interval};
    return kErrorSuccess;
  }

  uint32_t ReadPipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override {
    {
      // Noted before the read starts, so that the destructor aborts this pipe too. The set keeps
      // one entry per pipe however many reads it gets, and entries stay after their reads end.
      std::lock_guard lock(fMutex);
      fReadPipes.insert(pipeId);
    }
    // Captures by reference because RunOverlapped calls it only before returning. The memory
    // behind `buffer` must stay valid until a pending read completes.
    auto start = [&](OVERLAPPED* o) {
      return fF.ReadPipe(fHandle, pipeId, buffer.data(), static_cast<ULONG>(buffer.size()), nullptr, o);
    };
    // May run after ReadPipe has returned, so it captures only `this`, which the destructor keeps
    // alive through WaitIdle.
    auto result = [this](OVERLAPPED& o, uint32_t& n) -> uint32_t {
      ULONG count = 0;
      // FALSE asks for the result without waiting; RunOverlapped calls this only once the read has
      // ended.
      BOOL ok = fF.GetOverlappedResult(fHandle, &o, &count, FALSE);
      n = count;
      return Result(ok);
    };
    return RunOverlapped(fTracker, ov, start, result, transferred);
  }

  uint32_t AbortPipe(uint8_t pipeId) override { return Result(fF.AbortPipe(fHandle, pipeId)); }
  uint32_t ResetPipe(uint8_t pipeId) override { return Result(fF.ResetPipe(fHandle, pipeId)); }

 private:
  const TWinUsbFunctions& fF;
  WINUSB_INTERFACE_HANDLE fHandle;
  TIoTracker fTracker;
  std::mutex fMutex;
  std::set<uint8_t> fReadPipes;
};

class TWin32WinUsb : public TWinUsb {
 public:
  explicit TWin32WinUsb(const TWinUsbFunctions& f) : fF(f) {}

  std::unique_ptr<TWinUsbInterface> Initialize(TDeviceFile& file, uint32_t& error) override {
    // WinUSB needs a system handle, which only this kind of device file supplies here; another
    // kind gives error 6.
    auto* systemFile = dynamic_cast<TWin32DeviceFile*>(&file);
    if (!systemFile) {
      error = kErrorInvalidHandle;
      return nullptr;
    }
    WINUSB_INTERFACE_HANDLE handle = nullptr;
    if (!fF.Initialize(systemFile->Handle(), &handle)) {
      error = GetLastError();
      return nullptr;
    }
    error = kErrorSuccess;
    return std::make_unique<TWin32WinUsbInterface>(fF, handle);
  }

 private:
  TWinUsbFunctions fF;
};

}  // namespace

// The library stays loaded for the rest of the process.
TWinUsb* LoadSystemWinUsb() {
  // Runs once, even when several threads call at the same time. A failure is kept as well: later
  // calls return null without trying again.
  static TWinUsb* const winUsb = []() -> TWinUsb* {
    HMODULE library = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return nullptr;
    TWinUsbFunctions f;
    if (!BindAll(library, f)) {
      FreeLibrary(library);
      return nullptr;
    }
    // Not deleted, because each interface refers to the function table inside this object.
    return new TWin32WinUsb(f);
  }();
  return winUsb;
}

}  // namespace tirlo
