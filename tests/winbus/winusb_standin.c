/* A stand-in for the system's winusb.dll under Wine, whose own is a set of
 * stubs: every WinUsb_* call becomes a private request on the device's
 * handle (winbus_protocol.h), answered by the test bus's harness with the
 * simulator's WinUSB. Installed into the test prefix's system folder (the
 * programs load WinUSB from there only), with WINEDLLOVERRIDES=winusb=n.
 *
 * The handle is usually opened for overlapped I/O: the synchronous calls
 * wait for their request on an event of their own, as WinUSB does. A pipe
 * read with an OVERLAPPED runs on the caller's record, and
 * WinUsb_GetOverlappedResult reads it from the device's handle. */
#include <windows.h>
#include <winusb.h>

#include "winbus_protocol.h"

/* Each WinUSB call here follows one path: check the arguments, fill a WINBUS_WINUSB_CALL, let Pack
   prefix it to any data, and send it with Request on the device's handle. This record is what a
   WINUSB_INTERFACE_HANDLE really points to: the handle to send on, and the id that
   WinUsb_Initialize received and Pack stamps into every later call. It borrows Device, so the
   program keeps the handle open until WinUsb_Free and closes it itself. */
typedef struct STANDIN_INTERFACE {
  HANDLE Device;
  ULONGLONG Id;
} STANDIN_INTERFACE;

/* The largest input: a 32-byte record plus 4096 data bytes, 4128 in all. Pack checks no bounds, so
   its callers limit the length first. */
#define MAX_CALL (sizeof(WINBUS_WINUSB_CALL) + WINBUS_MAX_DATA)

/* A request on the device's handle, waited for here. */
static BOOL Request(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                    DWORD* transferred) {
  /* The buffers may live on the caller's stack, because a request that has started is waited for
     before returning. */
  OVERLAPPED ov = {0};
  DWORD n = 0, error;
  BOOL ok;
  ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (!ov.hEvent) return FALSE;
  ok = DeviceIoControl(device, code, (void*)in, inLength, out, outLength, NULL, &ov);
  /* An overlapped handle normally answers ERROR_IO_PENDING; any other error means nothing was
     started, so there is nothing to wait for and n stays 0. */
  if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(device, &ov, &n, TRUE);
  /* Kept before CloseHandle, which may overwrite the thread's last error. */
  error = GetLastError();
  CloseHandle(ov.hEvent);
  if (transferred) *transferred = n;
  SetLastError(ok ? 0 : error);
  return ok;
}

static BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

/* A call record with `length` bytes of `data` after it, in `buffer`. */
static DWORD Pack(BYTE* buffer, const STANDIN_INTERFACE* standin, WINBUS_WINUSB_CALL* call, const void* data,
                  ULONG length) {
  /* Overwrites Interface and Length in the caller's record, so setting them beforehand has no
     effect. Returns the bytes to send: 4 bytes of data give 32 + 4 = 36. */
  call->Interface = standin->Id;
  call->Length = length;
  memcpy(buffer, call, sizeof *call);
  if (length) memcpy(buffer + sizeof *call, data, length);
  return sizeof *call + length;
}

/* A call without data either way. */
static BOOL Simple(WINUSB_INTERFACE_HANDLE h, DWORD code, WINBUS_WINUSB_CALL* call, const void* data, ULONG length) {
  STANDIN_INTERFACE* standin = h;
  BYTE buffer[MAX_CALL];
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  if (length > WINBUS_MAX_DATA) return Fail(ERROR_INVALID_PARAMETER);
  return Request(standin->Device, code, buffer, Pack(buffer, standin, call, data, length), NULL, 0, NULL);
}

BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  STANDIN_INTERFACE* standin;
  ULONGLONG id = 0;
  /* A null InterfaceHandle is also reported as ERROR_INVALID_HANDLE. The output handle is written
     only on success. */
  if (!InterfaceHandle || DeviceHandle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  if (!Request(DeviceHandle, IOCTL_WINBUS_WINUSB_INITIALIZE, NULL, 0, &id, sizeof id, NULL)) return FALSE;
  standin = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *standin);
  if (!standin) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  standin->Device = DeviceHandle;
  standin->Id = id;
  *InterfaceHandle = standin;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  WINBUS_WINUSB_CALL call = {0};
  if (!InterfaceHandle) return TRUE;
  /* The result is ignored: the record is released even when the device has gone and the request
     fails. The handle must not be used afterwards. */
  Simple(InterfaceHandle, IOCTL_WINBUS_WINUSB_FREE, &call, NULL, 0);
  HeapFree(GetProcessHeap(), 0, InterfaceHandle);
  SetLastError(0);
  return TRUE;
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                                   ULONG length, PULONG transferred, LPOVERLAPPED ov) {
  STANDIN_INTERFACE* standin = h;
  WINBUS_WINUSB_CALL call = {0};
  BYTE in[MAX_CALL], out[sizeof(ULONG) + WINBUS_MAX_DATA];
  /* Bit 7 of the request type is the direction: 0xC0 reads from the device, 0x40 writes to it. */
  BOOL toHost = (setup.RequestType & 0x80) != 0;
  DWORD n = 0, inLength;
  ULONG count;
  BOOL ok;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  /* Bounds both stack buffers below. A zero-length transfer may have a null buffer. */
  if (length > WINBUS_MAX_DATA || (length && !buffer)) return Fail(ERROR_INVALID_PARAMETER);
  call.Setup[0] = setup.RequestType;
  call.Setup[1] = setup.Request;
  /* Copied in memory order, which is little-endian on Windows as on the bus: a Value of 0x0102
     becomes the bytes 02 01. */
  memcpy(call.Setup + 2, &setup.Value, 2);
  memcpy(call.Setup + 4, &setup.Index, 2);
  memcpy(call.Setup + 6, &setup.Length, 2);
  /* A read sends the record alone, so Pack stores a Length of 0; the next line puts the wanted
     length back. Reading 18 bytes thus sends 32 bytes with Length 18. */
  inLength = Pack(in, standin, &call, toHost ? NULL : buffer, toHost ? 0 : length);
  ((WINBUS_WINUSB_CALL*)in)->Length = length;
  /* The answer starts with a ULONG count, hence the extra room in both directions: an 18-byte read
     offers 22 bytes. */
  ok = Request(standin->Device, IOCTL_WINBUS_WINUSB_CONTROL, in, inLength, out, sizeof(ULONG) + length, &n);
  if (!ok) return FALSE;
  if (n < sizeof count) return Fail(ERROR_GEN_FAILURE);
  memcpy(&count, out, sizeof count);
  /* n cannot exceed the room offered, so at most `length` bytes reach the caller's buffer. */
  if (toHost) memcpy(buffer, out + sizeof(ULONG), n - sizeof(ULONG));
  if (transferred) *transferred = count;
  /* The transfer has already finished here, even with an OVERLAPPED; the event is set for a caller
     that waits on it. */
  if (ov && ov->hEvent) SetEvent(ov->hEvent);
  return TRUE;
}

BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE h, UCHAR type, UCHAR index, USHORT language, PUCHAR buffer,
                                 ULONG length, PULONG transferred) {
  STANDIN_INTERFACE* standin = h;
  WINBUS_WINUSB_CALL call = {0};
  BYTE in[MAX_CALL];
  DWORD n = 0;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  call.DescriptorType = type;
  call.Index = index;
  call.Language = language;
  /* The caller's buffer receives the answer directly. Its size travels as the request's output
     length, while the record's Length stays 0. */
  if (!Request(standin->Device, IOCTL_WINBUS_WINUSB_DESCRIPTOR, in, Pack(in, standin, &call, NULL, 0), buffer,
               length, &n))
    return FALSE;
  if (transferred) *transferred = n;
  return TRUE;
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, ULONG type, ULONG length, PVOID value) {
  WINBUS_WINUSB_CALL call = {0};
  call.Pipe = pipe;
  call.Policy = type;
  /* The policy's value follows the record; Simple rejects a null handle or more than 4096 bytes. */
  return Simple(h, IOCTL_WINBUS_WINUSB_SET_POLICY, &call, value, length);
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE h, UCHAR alternate,
                                          PUSB_INTERFACE_DESCRIPTOR descriptor) {
  STANDIN_INTERFACE* standin = h;
  WINBUS_WINUSB_CALL call = {0};
  BYTE in[MAX_CALL], out[9];
  DWORD n = 0;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  call.Alternate = alternate;
  if (!Request(standin->Device, IOCTL_WINBUS_WINUSB_QUERY_SETTINGS, in, Pack(in, standin, &call, NULL, 0), out,
               sizeof out, &n))
    return FALSE;
  /* An interface descriptor is exactly 9 bytes; on any other size the caller's structure is left
     untouched. */
  if (n != sizeof out) return Fail(ERROR_GEN_FAILURE);
  memcpy(descriptor, out, sizeof out);
  return TRUE;
}

BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE h, UCHAR alternate, UCHAR index,
                             PWINUSB_PIPE_INFORMATION pipe) {
  STANDIN_INTERFACE* standin = h;
  WINBUS_WINUSB_CALL call = {0};
  WINBUS_PIPE_INFO info;
  BYTE in[MAX_CALL];
  DWORD n = 0;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  if (!pipe) return Fail(ERROR_INVALID_PARAMETER);
  call.Alternate = alternate;
  call.Index = index;
  if (!Request(standin->Device, IOCTL_WINBUS_WINUSB_QUERY_PIPE, in, Pack(in, standin, &call, NULL, 0), &info,
               sizeof info, &n))
    return FALSE;
  if (n != sizeof info) return Fail(ERROR_GEN_FAILURE);
  /* Copied field by field because the layouts differ: WINBUS_PIPE_INFO has Interval before
     MaximumPacketSize, WinUSB's structure has it after. */
  pipe->PipeType = (USBD_PIPE_TYPE)info.PipeType;
  pipe->PipeId = info.PipeId;
  pipe->MaximumPacketSize = info.MaximumPacketSize;
  pipe->Interval = info.Interval;
  return TRUE;
}

/* With an OVERLAPPED the read runs on the caller's record: FALSE with
 * ERROR_IO_PENDING until it completes. */
BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG transferred,
                            LPOVERLAPPED ov) {
  STANDIN_INTERFACE* standin = h;
  WINBUS_WINUSB_CALL call = {0};
  BYTE in[MAX_CALL];
  DWORD inLength, n = 0;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  /* A longer read is shortened, not refused: a request for 10000 bytes returns at most 4096, so
     callers must go by the transferred count. */
  if (length > WINBUS_MAX_DATA) length = WINBUS_MAX_DATA;
  call.Pipe = pipe;
  inLength = Pack(in, standin, &call, NULL, 0);
  ((WINBUS_WINUSB_CALL*)in)->Length = length;
  if (!ov) {
    if (!Request(standin->Device, IOCTL_WINBUS_WINUSB_READ_PIPE, in, inLength, buffer, length, &n)) return FALSE;
    if (transferred) *transferred = n;
    return TRUE;
  }
  /* `in` may go out of scope while the read is pending, since a METHOD_BUFFERED request copies its
     input when issued. The caller's buffer and OVERLAPPED must stay valid until completion. */
  if (!DeviceIoControl(standin->Device, IOCTL_WINBUS_WINUSB_READ_PIPE, in, inLength, buffer, length, NULL, ov))
    return FALSE;
  /* Reached only when the read completed at once; InternalHigh then holds its byte count. */
  if (transferred) *transferred = (ULONG)ov->InternalHigh;
  return TRUE;
}

BOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
  STANDIN_INTERFACE* standin = h;
  if (!standin) return Fail(ERROR_INVALID_HANDLE);
  /* Works because the read was issued on this same device handle with the caller's OVERLAPPED.
     Without `wait`, an unfinished read gives FALSE with ERROR_IO_INCOMPLETE. */
  return GetOverlappedResult(standin->Device, ov, transferred, wait);
}

BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  WINBUS_WINUSB_CALL call = {0};
  call.Pipe = pipe;
  return Simple(h, IOCTL_WINBUS_WINUSB_RESET_PIPE, &call, NULL, 0);
}

/* Nothing is cancelled locally: the pipe's address is sent, and ending its pending reads is up to
   whoever answers the request. */
BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  WINBUS_WINUSB_CALL call = {0};
  call.Pipe = pipe;
  return Simple(h, IOCTL_WINBUS_WINUSB_ABORT_PIPE, &call, NULL, 0);
}
