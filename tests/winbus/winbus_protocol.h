/* The requests between the test bus driver (tirlo_winbus.sys) and the
 * programs that drive it under Wine: plug and unplug its children through
 * its control device, and serve the children's I/O from a user-mode harness
 * (the driver hands each request over and completes it with the answer).
 * Plain C: the driver includes it as well. */
#ifndef TIRLO_WINBUS_PROTOCOL_H
#define TIRLO_WINBUS_PROTOCOL_H

#ifdef TIRLO_WINBUS_DRIVER
#include <ntddk.h>
#else
#include <windows.h>
#include <winioctl.h>
#endif

/* The control device: \\.\TirloWinBus from user mode. */
#define WINBUS_CONTROL_NAME L"\\Device\\TirloWinBus"
#define WINBUS_CONTROL_LINK L"\\DosDevices\\TirloWinBus"
#define WINBUS_CONTROL_PATH L"\\\\.\\TirloWinBus"

#define WINBUS_IOCTL(n) CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x900 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
/* In: WINBUS_PLUG. Creates a child and asks the PnP manager to enumerate it;
 * its interface is enabled when the child starts, a little later. */
#define IOCTL_WINBUS_PLUG WINBUS_IOCTL(0)
/* In: ULONG child id. The child leaves at the next enumeration: its
 * interface is disabled and its pending requests fail. */
#define IOCTL_WINBUS_UNPLUG WINBUS_IOCTL(1)
/* Out: WINBUS_REQUEST and its input bytes. Pends until a child has a
 * request (or a handed-over request was cancelled). */
#define IOCTL_WINBUS_NEXT_REQUEST WINBUS_IOCTL(2)
/* In: WINBUS_ANSWER and its output bytes. Completes a handed-over request;
 * STATUS_NOT_FOUND when it is gone (cancelled, or its child unplugged). */
#define IOCTL_WINBUS_ANSWER WINBUS_IOCTL(3)

/* The stand-in winusb.dll's requests on a child's own handle. The bus hands
 * them to the harness like any device control request; a device that is
 * not bound to WinUSB refuses them (STATUS_INVALID_DEVICE_REQUEST, error 1),
 * as the system's WinUSB refuses a device bound to another driver. */
#define WINBUS_WINUSB_IOCTL(n) CTL_CODE(0xA000, 0x900 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_WINBUS_WINUSB_INITIALIZE WINBUS_WINUSB_IOCTL(0)

#define WINBUS_MAX_ID 64
#define WINBUS_MAX_DATA 4096

typedef struct WINBUS_PLUG {
  GUID InterfaceClass;
  ULONG ChildId;
  /* The child's hardware id, e.g. L"USB\\VID_2B1A&PID_0001", NUL-terminated. */
  WCHAR HardwareId[WINBUS_MAX_ID];
} WINBUS_PLUG;

enum WINBUS_KIND { WINBUS_READ = 1, WINBUS_DEVICE_CONTROL = 2, WINBUS_CANCELLED = 3 };

typedef struct WINBUS_REQUEST {
  ULONGLONG Tag;
  ULONG ChildId;
  ULONG Kind;        /* WINBUS_KIND */
  ULONG IoControlCode;
  ULONG InputLength; /* bytes that follow this record */
  ULONG OutputLength;
  ULONG Reserved;
} WINBUS_REQUEST;

typedef struct WINBUS_ANSWER {
  ULONGLONG Tag;
  LONG Status; /* NTSTATUS */
  ULONG OutputLength; /* bytes that follow this record */
} WINBUS_ANSWER;

#endif
