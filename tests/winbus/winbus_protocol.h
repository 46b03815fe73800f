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
 * completes once the child has started and enabled its interface (the
 * notifications of it may still be on their way). */
#define IOCTL_WINBUS_PLUG WINBUS_IOCTL(0)
/* In: ULONG child id. The child leaves at the next enumeration: its
 * interface is disabled and its pending requests fail. Completes once the
 * PnP manager has removed it. */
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
/* CTL_CODE(0xA000, 0x900 + n, METHOD_BUFFERED, FILE_ANY_ACCESS), unsigned. */
#define WINBUS_WINUSB_IOCTL(n) ((0xA000u << 16) | ((0x900u + (n)) << 2))
/* Out: ULONGLONG, the interface's id for the other calls. */
#define IOCTL_WINBUS_WINUSB_INITIALIZE WINBUS_WINUSB_IOCTL(0)
/* Each of these takes a WINBUS_WINUSB_CALL, then its bytes (OUT data, the
 * policy's value). */
#define IOCTL_WINBUS_WINUSB_FREE WINBUS_WINUSB_IOCTL(1)
/* Out: ULONG bytes moved, then the IN data. */
#define IOCTL_WINBUS_WINUSB_CONTROL WINBUS_WINUSB_IOCTL(2)
/* Out: the descriptor's bytes. */
#define IOCTL_WINBUS_WINUSB_DESCRIPTOR WINBUS_WINUSB_IOCTL(3)
#define IOCTL_WINBUS_WINUSB_SET_POLICY WINBUS_WINUSB_IOCTL(4)
/* Out: the 9-byte interface descriptor. */
#define IOCTL_WINBUS_WINUSB_QUERY_SETTINGS WINBUS_WINUSB_IOCTL(5)
/* Out: WINBUS_PIPE_INFO. */
#define IOCTL_WINBUS_WINUSB_QUERY_PIPE WINBUS_WINUSB_IOCTL(6)
/* Out: the data read. */
#define IOCTL_WINBUS_WINUSB_READ_PIPE WINBUS_WINUSB_IOCTL(7)
#define IOCTL_WINBUS_WINUSB_ABORT_PIPE WINBUS_WINUSB_IOCTL(8)
#define IOCTL_WINBUS_WINUSB_RESET_PIPE WINBUS_WINUSB_IOCTL(9)

typedef struct WINBUS_WINUSB_CALL {
  ULONGLONG Interface;
  UCHAR Setup[8]; /* a control transfer's setup packet, as on the bus */
  UCHAR Pipe;
  UCHAR Alternate;
  UCHAR Index; /* pipe index, or descriptor index */
  UCHAR DescriptorType;
  USHORT Language;
  USHORT Reserved;
  ULONG Policy;
  ULONG Length; /* bytes that follow */
} WINBUS_WINUSB_CALL;

typedef struct WINBUS_PIPE_INFO {
  ULONG PipeType;
  UCHAR PipeId;
  UCHAR Interval;
  USHORT MaximumPacketSize;
} WINBUS_PIPE_INFO;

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
