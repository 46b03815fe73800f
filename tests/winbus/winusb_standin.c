/* A stand-in for the system's winusb.dll under Wine, whose own is a set of
 * stubs: every WinUsb_* call becomes a private request on the device's
 * handle, answered by the test bus's harness. Installed into the test
 * prefix's system folder (the programs load WinUSB from there only), with
 * WINEDLLOVERRIDES=winusb=n.
 *
 * So far WinUsb_Initialize and WinUsb_Free: a device that is not bound to
 * WinUSB is refused with error 1, as by the system's WinUSB, so the
 * programs go on to the vendor driver. The other calls fail with
 * ERROR_NOT_SUPPORTED until the bus models WinUSB's pipes. */
#include <windows.h>
#include <winusb.h>

#include "winbus_protocol.h"

typedef struct STANDIN_INTERFACE {
  HANDLE Device;
} STANDIN_INTERFACE;

/* A request on the caller's handle, which is usually overlapped: waited for
 * here on an event of the call's own, as WinUSB's synchronous calls do. */
static BOOL Request(HANDLE device, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                    DWORD* transferred) {
  OVERLAPPED ov = {0};
  DWORD n = 0;
  BOOL ok;
  ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (!ov.hEvent) return FALSE;
  ok = DeviceIoControl(device, code, in, inLength, out, outLength, NULL, &ov);
  if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(device, &ov, &n, TRUE);
  if (transferred) *transferred = n;
  {
    DWORD error = GetLastError();
    CloseHandle(ov.hEvent);
    SetLastError(error);
  }
  return ok;
}

static BOOL NotYet(void) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  STANDIN_INTERFACE* standin;
  if (!InterfaceHandle || DeviceHandle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!Request(DeviceHandle, IOCTL_WINBUS_WINUSB_INITIALIZE, NULL, 0, NULL, 0, NULL)) return FALSE;
  standin = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *standin);
  if (!standin) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  standin->Device = DeviceHandle;
  *InterfaceHandle = standin;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  if (InterfaceHandle) HeapFree(GetProcessHeap(), 0, InterfaceHandle);
  return TRUE;
}

BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE h, UCHAR type, UCHAR index, USHORT language, PUCHAR buffer,
                                 ULONG length, PULONG transferred) {
  (void)h, (void)type, (void)index, (void)language, (void)buffer, (void)length, (void)transferred;
  return NotYet();
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                                   ULONG length, PULONG transferred, LPOVERLAPPED ov) {
  (void)h, (void)setup, (void)buffer, (void)length, (void)transferred, (void)ov;
  return NotYet();
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, ULONG type, ULONG length, PVOID value) {
  (void)h, (void)pipe, (void)type, (void)length, (void)value;
  return NotYet();
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE h, UCHAR alternate,
                                          PUSB_INTERFACE_DESCRIPTOR descriptor) {
  (void)h, (void)alternate, (void)descriptor;
  return NotYet();
}

BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE h, UCHAR alternate, UCHAR index,
                             PWINUSB_PIPE_INFORMATION pipe) {
  (void)h, (void)alternate, (void)index, (void)pipe;
  return NotYet();
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG transferred,
                            LPOVERLAPPED ov) {
  (void)h, (void)pipe, (void)buffer, (void)length, (void)transferred, (void)ov;
  return NotYet();
}

BOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
  STANDIN_INTERFACE* standin = h;
  if (!standin) return NotYet();
  return GetOverlappedResult(standin->Device, ov, transferred, wait);
}

BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  (void)h, (void)pipe;
  return NotYet();
}

BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  (void)h, (void)pipe;
  return NotYet();
}
