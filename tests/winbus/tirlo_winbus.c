/* A test-only bus driver for Wine: a root-enumerated bus whose children are
 * plugged and unplugged on request, each with one device interface of a
 * given class. The children's reads and device control requests are handed
 * to a user-mode harness, which keeps IOCTL_WINBUS_NEXT_REQUEST pending at
 * the control device and answers each request with IOCTL_WINBUS_ANSWER.
 * Imports ntoskrnl only, so that Wine's loader treats it as a driver. */
#define TIRLO_WINBUS_DRIVER
#include <ntddk.h>
#include <initguid.h>
#include <wdmguid.h>

#include "winbus_protocol.h"

/* ntoskrnl's own, with a count; its swprintf has none. */
int __cdecl _snwprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, ...);

#define POOL_TAG 0x74776274 /* "tbwt" */

enum NODE_KIND { NODE_BUS = 1, NODE_CONTROL, NODE_CHILD };

/* First member of each device extension, so that a dispatch routine can read Kind before it knows
   whether it has a BUS, a CONTROL or a CHILD. */
typedef struct NODE {
  ULONG Kind;
} NODE;

/* The extension of a child's PDO, so it lives until ChildPnp deletes that device. Plugged is what
   the harness asked for, Removed what the PnP manager has carried out; between the two changes a
   child is on its way out but still linked. */
typedef struct CHILD {
  NODE Node;
  LIST_ENTRY Link; /* in Bus.Children while plugged */
  DEVICE_OBJECT* Pdo;
  ULONG Id;
  GUID InterfaceClass;
  WCHAR HardwareId[WINBUS_MAX_ID];
  /* Set when the child starts and freed by SetInterface; a NULL Buffer means there is no interface
     to switch off. */
  UNICODE_STRING InterfaceLink;
  BOOLEAN Plugged;  /* reported to the PnP manager at the next enumeration */
  BOOLEAN Reported; /* was in the last bus relations */
  BOOLEAN Removed;  /* surprise-removed or removed: requests fail */
} CHILD;

/* The extension of the bus's own device, Fdo. Pdo is the device the PnP manager is asked to
   enumerate again, Lower the one that PnP requests are passed down to. */
typedef struct BUS {
  NODE Node;
  DEVICE_OBJECT* Fdo;
  DEVICE_OBJECT* Pdo;
  DEVICE_OBJECT* Lower;
  DEVICE_OBJECT* Control;
} BUS;

typedef struct CONTROL {
  NODE Node;
} CONTROL;

/* Requests waiting for the harness, requests it holds, its pending
 * NEXT_REQUEST calls, and tags of held requests that were cancelled. */
typedef struct NOTICE {
  LIST_ENTRY Link;
  ULONGLONG Tag;
  ULONG ChildId;
} NOTICE;

/* Guards the lists below, NextTag and the list words of queued IRPs. It is released before an IRP
   is completed, since completion can run other code that calls this driver again. */
static KSPIN_LOCK Lock;
static LIST_ENTRY Children;
/* A child's request waits in Outbox until a harness call takes it, then sits in Held until it is
   answered, cancelled or its child leaves. */
static LIST_ENTRY Outbox;
static LIST_ENTRY Held;
static LIST_ENTRY Waiters;
static LIST_ENTRY Notices;
static LIST_ENTRY Changes; /* PLUG and UNPLUG calls waiting for the PnP manager */
/* Only counts up, so a late answer cannot hit a newer request. */
static ULONGLONG NextTag = 1;
static LONG NextPdoNumber;
/* NULL before AddDevice and after RemoveBus; Plug and Unplug refuse to work then. */
static BUS* Bus;

/* Per-IRP bookkeeping in the driver's context words. */
#define IRP_TAG(irp) (*(ULONGLONG*)&(irp)->Tail.Overlay.DriverContext[0])
/* For a child's request the child it was sent to, for a PLUG or UNPLUG call the child it changes.
   Waiters do not set it. */
#define IRP_CHILD(irp) ((CHILD*)(irp)->Tail.Overlay.DriverContext[1])
/* The list the IRP is on, or NULL once it was taken off. CancelQueued reads it to learn whether
   the harness holds the request. */
#define IRP_LIST(irp) ((irp)->Tail.Overlay.DriverContext[2])
#define IRP_ENTRY(irp) (&(irp)->Tail.Overlay.ListEntry)

/* Returns the status so that a dispatch routine can end with this call. The IRP must be off the
   lists by now and must not be touched afterwards. */
static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Called with Lock held. The entry is left pointing at itself, so that CancelQueued can safely
   repeat the call on an IRP which Dequeue, TakeHeld or FailChildRequests has already unlinked. */
static void TakeFromList(IRP* irp) {
  RemoveEntryList(IRP_ENTRY(irp));
  InitializeListHead(IRP_ENTRY(irp));
  IRP_LIST(irp) = NULL;
}

/* Called with Lock held. When there is no memory the notice is dropped, and the harness finds out
   from the STATUS_NOT_FOUND its answer gets. */
static void QueueNotice(ULONGLONG tag, ULONG childId) {
  NOTICE* notice = ExAllocatePoolWithTag(NonPagedPool, sizeof *notice, POOL_TAG);
  if (!notice) return;
  notice->Tag = tag;
  notice->ChildId = childId;
  InsertTailList(&Notices, &notice->Link);
}

static void DispatchToHarness(void);

/* The cancel routine of IRPs on all four IRP lists. The I/O manager calls it with the cancel spin
   lock held, which is given back before Lock is taken. Only a request on Held leaves a notice: the
   harness has not seen those still in Outbox. */
static void NTAPI CancelQueued(DEVICE_OBJECT* device, IRP* irp) {
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&Lock, &irql);
  if (IRP_LIST(irp) == &Held) QueueNotice(IRP_TAG(irp), IRP_CHILD(irp) ? IRP_CHILD(irp)->Id : 0);
  TakeFromList(irp);
  KeReleaseSpinLock(&Lock, irql);
  Complete(irp, STATUS_CANCELLED, 0);
  DispatchToHarness();
}

/* Queues a pending IRP on `list`, cancellable; called with Lock held.
 * FALSE when it was already cancelled (the caller completes it). */
static BOOLEAN Enqueue(LIST_ENTRY* list, IRP* irp) {
  /* The routine is set before Cancel is tested, so that a cancel at any moment is noticed. If the
     IRP is cancelled but the routine is already gone, CancelQueued is running and waits for Lock;
     the IRP is then queued all the same, for that routine to unlink and complete. */
  IoSetCancelRoutine(irp, CancelQueued);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL)) return FALSE;
  IoMarkIrpPending(irp);
  InsertTailList(list, IRP_ENTRY(irp));
  IRP_LIST(irp) = list;
  return TRUE;
}

/* Takes the first IRP off `list` that is not being cancelled; Lock held. */
static IRP* Dequeue(LIST_ENTRY* list) {
  while (!IsListEmpty(list)) {
    IRP* irp = CONTAINING_RECORD(list->Flink, IRP, Tail.Overlay.ListEntry);
    TakeFromList(irp);
    /* Getting the routine back means that CancelQueued will not run for this IRP, so the caller
       now owns it and has to complete it. */
    if (IoSetCancelRoutine(irp, NULL)) return irp;
    /* Its cancel routine runs and completes it. */
  }
  return NULL;
}

/* Moves a held request off the lists by tag for its answer; Lock held. */
static IRP* TakeHeld(ULONGLONG tag) {
  LIST_ENTRY* entry;
  for (entry = Held.Flink; entry != &Held; entry = entry->Flink) {
    IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IRP_TAG(irp) != tag) continue;
    TakeFromList(irp);
    /* A request that is just being cancelled counts as not found. It is off its list already, so
       CancelQueued adds no notice; the harness learns of the cancel from its failed answer. */
    return IoSetCancelRoutine(irp, NULL) ? irp : NULL;
  }
  return NULL;
}

/* Fills a waiter's buffer with one request (or one cancellation notice).
 * Returns the bytes written. Lock held. */
static ULONG DescribeRequest(IRP* waiter, IRP* request, NOTICE* notice) {
  WINBUS_REQUEST* out = waiter->AssociatedIrp.SystemBuffer;
  IO_STACK_LOCATION* wstack = IoGetCurrentIrpStackLocation(waiter);
  ULONG room = wstack->Parameters.DeviceIoControl.OutputBufferLength;
  RtlZeroMemory(out, sizeof *out);
  if (notice) {
    out->Tag = notice->Tag;
    out->ChildId = notice->ChildId;
    out->Kind = WINBUS_CANCELLED;
    return sizeof *out;
  }
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(request);
  /* The request is on Held and Lock is held, so nobody can complete it while its fields and input
     are read. */
  out->Tag = IRP_TAG(request);
  out->ChildId = IRP_CHILD(request)->Id;
  if (stack->MajorFunction == IRP_MJ_READ) {
    out->Kind = WINBUS_READ;
    out->OutputLength = stack->Parameters.Read.Length;
    return sizeof *out;
  }
  out->Kind = WINBUS_DEVICE_CONTROL;
  out->IoControlCode = stack->Parameters.DeviceIoControl.IoControlCode;
  out->OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  out->InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  /* ControlRequest let the waiter in only with room for the header and WINBUS_MAX_DATA bytes, so
     the subtraction cannot wrap. Longer input is cut, and InputLength then gives the bytes copied,
     not those the program sent. */
  if (out->InputLength > room - sizeof *out) out->InputLength = room - sizeof *out;
  RtlCopyMemory(out + 1, request->AssociatedIrp.SystemBuffer, out->InputLength);
  return sizeof *out + out->InputLength;
}

/* Pairs waiting harness calls with queued requests and notices. */
static void DispatchToHarness(void) {
  /* Each round makes one pair. Lock is dropped to complete the waiter, so the next round looks at
     the lists afresh. */
  for (;;) {
    KIRQL irql;
    IRP* waiter;
    IRP* request = NULL;
    NOTICE* notice = NULL;
    ULONG length;
    KeAcquireSpinLock(&Lock, &irql);
    if (IsListEmpty(&Notices) && IsListEmpty(&Outbox)) {
      KeReleaseSpinLock(&Lock, irql);
      return;
    }
    /* Taken only once there is something to deliver, since a dequeued waiter has lost its cancel
       routine and must be completed. */
    waiter = Dequeue(&Waiters);
    if (!waiter) {
      KeReleaseSpinLock(&Lock, irql);
      return;
    }
    /* Notices may overtake the Outbox: each one is about a request that had already been moved to
       Held, never about one still queued. */
    if (!IsListEmpty(&Notices)) {
      notice = CONTAINING_RECORD(RemoveHeadList(&Notices), NOTICE, Link);
    } else {
      request = CONTAINING_RECORD(Outbox.Flink, IRP, Tail.Overlay.ListEntry);
      /* Moved by hand, as Dequeue would clear the cancel routine and the request must stay
         cancellable while the harness holds it. A cancel that is already waiting for Lock will
         find it on Held and queue a notice. */
      RemoveEntryList(IRP_ENTRY(request));
      InsertTailList(&Held, IRP_ENTRY(request));
      IRP_LIST(request) = &Held;
    }
    length = DescribeRequest(waiter, request, notice);
    KeReleaseSpinLock(&Lock, irql);
    if (notice) ExFreePoolWithTag(notice, POOL_TAG);
    Complete(waiter, STATUS_SUCCESS, length);
  }
}

/* A child's read or device control: queued for the harness. */
static NTSTATUS ForwardToHarness(CHILD* child, IRP* irp) {
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  /* Read under the same lock under which FailChildRequests sets it, so no request can slip into
     Outbox after that sweep. */
  if (child->Removed) {
    KeReleaseSpinLock(&Lock, irql);
    return Complete(irp, STATUS_DELETE_PENDING, 0);
  }
  IRP_TAG(irp) = NextTag++;
  irp->Tail.Overlay.DriverContext[1] = child;
  if (!Enqueue(&Outbox, irp)) {
    KeReleaseSpinLock(&Lock, irql);
    return Complete(irp, STATUS_CANCELLED, 0);
  }
  KeReleaseSpinLock(&Lock, irql);
  DispatchToHarness();
  /* Enqueue marked the IRP pending, so this must be returned even if the request has been
     completed in the meantime. */
  return STATUS_PENDING;
}

/* Fails every request of a child that left; queued ones and held ones
 * alike (the harness learns of the held ones through notices). */
static void FailChildRequests(CHILD* child) {
  /* Gathers the requests to fail, so that they are completed after Lock is released. */
  LIST_ENTRY done;
  LIST_ENTRY* lists[2] = {&Outbox, &Held};
  KIRQL irql;
  int i;
  InitializeListHead(&done);
  KeAcquireSpinLock(&Lock, &irql);
  child->Removed = TRUE;
  for (i = 0; i < 2; ++i) {
    LIST_ENTRY* entry = lists[i]->Flink;
    while (entry != lists[i]) {
      IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
      /* Step on before TakeFromList, which makes the entry point at itself. */
      entry = entry->Flink;
      if (IRP_CHILD(irp) != child) continue;
      if (lists[i] == &Held) QueueNotice(IRP_TAG(irp), child->Id);
      TakeFromList(irp);
      /* An IRP whose routine is already gone is completed by CancelQueued. That finds it on no
         list, so it does not queue a second notice. */
      if (IoSetCancelRoutine(irp, NULL)) InsertTailList(&done, IRP_ENTRY(irp));
    }
  }
  KeReleaseSpinLock(&Lock, irql);
  while (!IsListEmpty(&done)) {
    IRP* irp = CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry);
    Complete(irp, STATUS_DELETE_PENDING, 0);
  }
  DispatchToHarness();
}

static NTSTATUS Answer(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  WINBUS_ANSWER* answer = irp->AssociatedIrp.SystemBuffer;
  ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG room, count;
  IRP* request;
  KIRQL irql;
  /* The size of the header is tested first, so the subtraction cannot wrap and OutputLength is not
     read from a buffer too short to hold it. */
  if (length < sizeof *answer || answer->OutputLength > length - sizeof *answer)
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  KeAcquireSpinLock(&Lock, &irql);
  request = TakeHeld(answer->Tag);
  KeReleaseSpinLock(&Lock, irql);
  if (!request) return Complete(irp, STATUS_NOT_FOUND, 0);
  /* The request is now off the lists and has no cancel routine, so it belongs to this call and the
     copy needs no lock. */
  stack = IoGetCurrentIrpStackLocation(request);
  room = stack->MajorFunction == IRP_MJ_READ ? stack->Parameters.Read.Length
                                              : stack->Parameters.DeviceIoControl.OutputBufferLength;
  /* An answer longer than the caller's buffer is cut: 12 bytes for a read of 8 copy 8 and report
     8, with the harness's status unchanged. */
  count = answer->OutputLength < room ? answer->OutputLength : room;
  if (count) {
    /* Reads of a buffered device come in the system buffer as well. */
    void* target = request->AssociatedIrp.SystemBuffer;
    if (stack->MajorFunction == IRP_MJ_READ && !target) target = request->UserBuffer;
    if (target) RtlCopyMemory(target, answer + 1, count);
  }
  /* STATUS_BUFFER_OVERFLOW is a warning and fails NT_SUCCESS, yet it comes with data, so its count
     is kept. Other failures report 0 bytes. */
  Complete(request, answer->Status, NT_SUCCESS(answer->Status) || answer->Status == STATUS_BUFFER_OVERFLOW ? count : 0);
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* Completes the PLUG or UNPLUG call waiting for `child`, if any. */
static void CompleteChange(CHILD* child, NTSTATUS status) {
  LIST_ENTRY* entry;
  IRP* found = NULL;
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  for (entry = Changes.Flink; entry != &Changes; entry = entry->Flink) {
    IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IRP_CHILD(irp) != child) continue;
    TakeFromList(irp);
    /* If the caller's cancel came first, CancelQueued completes the call and this status is
       dropped. */
    if (IoSetCancelRoutine(irp, NULL)) found = irp;
    break;
  }
  KeReleaseSpinLock(&Lock, irql);
  if (found) Complete(found, status, 0);
}

/* Holds a PLUG or UNPLUG call until the PnP manager has started or removed
 * the child, so that the caller knows its interface is on or off. */
static NTSTATUS WaitForChange(CHILD* child, IRP* irp) {
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  /* CompleteChange finds the call by this pointer. */
  irp->Tail.Overlay.DriverContext[1] = child;
  if (!Enqueue(&Changes, irp)) {
    KeReleaseSpinLock(&Lock, irql);
    return Complete(irp, STATUS_CANCELLED, 0);
  }
  KeReleaseSpinLock(&Lock, irql);
  /* Asked for only after the call is queued, so that a start or removal that follows at once finds
     it in Changes. */
  IoInvalidateDeviceRelations(Bus->Pdo, BusRelations);
  return STATUS_PENDING;
}

/* Called with Lock held. Unplugged children stay linked until their removal but are passed over
   here, so their id can be plugged again meanwhile and a second Unplug gets STATUS_NOT_FOUND. */
static CHILD* FindChild(ULONG id) {
  LIST_ENTRY* entry;
  for (entry = Children.Flink; entry != &Children; entry = entry->Flink) {
    CHILD* child = CONTAINING_RECORD(entry, CHILD, Link);
    if (child->Plugged && child->Id == id) return child;
  }
  return NULL;
}

/* Creates the child's PDO, links it and leaves the call pending until ChildPnp has handled the
   start, whose status the caller gets. */
static NTSTATUS Plug(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  WINBUS_PLUG* plug = irp->AssociatedIrp.SystemBuffer;
  /* The fixed part takes 24 characters and a LONG at most 11, which leaves room for the null. The
     first child is \Device\TirloWinBusChild1. */
  WCHAR name[40];
  UNICODE_STRING nameString;
  DEVICE_OBJECT* pdo;
  CHILD* child;
  KIRQL irql;
  NTSTATUS status;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof *plug || !Bus)
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  /* Ends the id even if the caller did not, since PoolString measures it with wcslen. */
  plug->HardwareId[WINBUS_MAX_ID - 1] = 0;
  KeAcquireSpinLock(&Lock, &irql);
  child = FindChild(plug->ChildId);
  KeReleaseSpinLock(&Lock, irql);
  if (child) return Complete(irp, STATUS_OBJECT_NAME_COLLISION, 0);
  /* Named: Wine links the interface to the PDO's name. */
  _snwprintf(name, 40, L"\\Device\\TirloWinBusChild%ld", InterlockedIncrement(&NextPdoNumber));
  RtlInitUnicodeString(&nameString, name);
  status = IoCreateDevice(Bus->Fdo->DriverObject, sizeof(CHILD), &nameString, FILE_DEVICE_UNKNOWN,
                          FILE_DEVICE_SECURE_OPEN, FALSE, &pdo);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
  child = pdo->DeviceExtension;
  RtlZeroMemory(child, sizeof *child);
  child->Node.Kind = NODE_CHILD;
  child->Pdo = pdo;
  child->Id = plug->ChildId;
  child->InterfaceClass = plug->InterfaceClass;
  RtlCopyMemory(child->HardwareId, plug->HardwareId, sizeof child->HardwareId);
  child->Plugged = TRUE;
  /* Makes the I/O manager supply a system buffer for reads, which Answer fills. */
  pdo->Flags |= DO_BUFFERED_IO;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  KeAcquireSpinLock(&Lock, &irql);
  /* Linked last: from here on AnswerBusRelations can report the child, so its fields must be
     complete. */
  InsertTailList(&Children, &child->Link);
  KeReleaseSpinLock(&Lock, irql);
  return WaitForChange(child, irp);
}

/* Only clears Plugged. The next bus relations leave the child out, and the PnP manager answers
   that with the removal in which ChildPnp unlinks and deletes it. */
static NTSTATUS Unplug(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  CHILD* child;
  KIRQL irql;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG) || !Bus)
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  KeAcquireSpinLock(&Lock, &irql);
  child = FindChild(*(ULONG*)irp->AssociatedIrp.SystemBuffer);
  if (child) child->Plugged = FALSE;
  KeReleaseSpinLock(&Lock, irql);
  if (!child) return Complete(irp, STATUS_NOT_FOUND, 0);
  return WaitForChange(child, irp);
}

static NTSTATUS ControlRequest(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  KIRQL irql;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_WINBUS_PLUG:
      return Plug(irp);
    case IOCTL_WINBUS_UNPLUG:
      return Unplug(irp);
    case IOCTL_WINBUS_ANSWER:
      return Answer(irp);
    case IOCTL_WINBUS_NEXT_REQUEST:
      /* Checked before queueing, so that DescribeRequest can count on room for a full request. */
      if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(WINBUS_REQUEST) + WINBUS_MAX_DATA)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      KeAcquireSpinLock(&Lock, &irql);
      if (!Enqueue(&Waiters, irp)) {
        KeReleaseSpinLock(&Lock, irql);
        return Complete(irp, STATUS_CANCELLED, 0);
      }
      KeReleaseSpinLock(&Lock, irql);
      /* Requests or notices may have queued up while no call was waiting; they are handed over
         now. */
      DispatchToHarness();
      return STATUS_PENDING;
  }
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* Copies a string into pool memory for a PnP answer. */
static WCHAR* PoolString(const WCHAR* text, BOOLEAN multi) {
  /* A multi string ends in one more null: "AB" takes 3 characters, or 4 as a multi string. The
     zeroed memory supplies the nulls. */
  SIZE_T length = wcslen(text) + 1 + (multi ? 1 : 0);
  WCHAR* copy = ExAllocatePoolWithTag(PagedPool, length * sizeof(WCHAR), POOL_TAG);
  if (!copy) return NULL;
  RtlZeroMemory(copy, length * sizeof(WCHAR));
  RtlCopyMemory(copy, text, wcslen(text) * sizeof(WCHAR));
  return copy;
}

/* On success the pool string goes back in Information, and the PnP manager frees it. */
static NTSTATUS ChildQueryId(CHILD* child, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  WCHAR instance[16];
  WCHAR* answer = NULL;
  switch (stack->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
      answer = PoolString(child->HardwareId, FALSE);
      break;
    case BusQueryHardwareIDs:
      answer = PoolString(child->HardwareId, TRUE);
      break;
    case BusQueryInstanceID:
      /* The child id in decimal, so child 7 has the instance id "7". A ULONG has at most 10
         digits, which fits. */
      _snwprintf(instance, 16, L"%lu", child->Id);
      answer = PoolString(instance, FALSE);
      break;
    case BusQueryCompatibleIDs:
      answer = PoolString(L"", TRUE);
      break;
    default:
      /* An id type not handled here keeps the status the IRP came with. */
      return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
  }
  if (!answer) return Complete(irp, STATUS_NO_MEMORY, 0);
  return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)answer);
}

/* Switching off also frees the link, so when a surprise removal is followed by the removal, the
   second call finds no Buffer and does nothing. */
static void SetInterface(CHILD* child, BOOLEAN enabled) {
  if (!child->InterfaceLink.Buffer) return;
  IoSetDeviceInterfaceState(&child->InterfaceLink, enabled);
  if (enabled) return;
  RtlFreeUnicodeString(&child->InterfaceLink);
  RtlZeroMemory(&child->InterfaceLink, sizeof child->InterfaceLink);
}

static NTSTATUS ChildPnp(CHILD* child, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  KIRQL irql;
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID:
      return ChildQueryId(child, irp);
    case IRP_MN_QUERY_CAPABILITIES: {
      DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
      /* Lets the child start without a function driver, so that its requests come straight to this
         driver. */
      caps->RawDeviceOK = 1;
      caps->SurpriseRemovalOK = 1;
      caps->Removable = 1;
      /* The instance id is then used as it is, without a prefix made from the parent. */
      caps->UniqueID = 1;
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MN_START_DEVICE:
      status = IoRegisterDeviceInterface(child->Pdo, &child->InterfaceClass, NULL, &child->InterfaceLink);
      if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&child->InterfaceLink, TRUE);
      /* The PLUG call ends only now, so the harness's Plug returns with the interface switched on,
         or with the error that prevented it. */
      CompleteChange(child, status);
      return Complete(irp, status, 0);
    case IRP_MN_SURPRISE_REMOVAL:
      /* Wine does not disable the interfaces of a device that leaves. */
      SetInterface(child, FALSE);
      FailChildRequests(child);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_REMOVE_DEVICE:
      SetInterface(child, FALSE);
      FailChildRequests(child);
      KeAcquireSpinLock(&Lock, &irql);
      if (child->Plugged) {
        /* Removed while still on the bus (the bus itself goes). */
        KeReleaseSpinLock(&Lock, irql);
        return Complete(irp, STATUS_SUCCESS, 0);
      }
      /* Unlinked under Lock before the device is deleted, so that no walk over Children meets
         freed memory. */
      RemoveEntryList(&child->Link);
      KeReleaseSpinLock(&Lock, irql);
      Complete(irp, STATUS_SUCCESS, 0);
      /* CompleteChange still needs the child pointer to find the UNPLUG call. The child is the
         extension of its PDO and goes away with it, so the delete comes last. */
      CompleteChange(child, STATUS_SUCCESS);
      IoDeleteDevice(child->Pdo);
      return STATUS_SUCCESS;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        DEVICE_RELATIONS* relations = ExAllocatePoolWithTag(PagedPool, sizeof *relations, POOL_TAG);
        if (!relations) return Complete(irp, STATUS_NO_MEMORY, 0);
        /* DEVICE_RELATIONS has room for one object, so its plain size is enough here. The PnP
           manager drops the reference taken below. */
        relations->Count = 1;
        relations->Objects[0] = child->Pdo;
        ObReferenceObject(child->Pdo);
        return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)relations);
      }
      break;
    /* Nothing to do for these, but they need a success for the PnP manager to go on. */
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      return Complete(irp, STATUS_SUCCESS, 0);
  }
  /* The child's stack ends here, so there is no driver to pass the IRP to. It is completed with
     the status it came with. */
  return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

/* The children the PnP manager should see: the plugged ones. */
static NTSTATUS AnswerBusRelations(IRP* irp) {
  DEVICE_RELATIONS* relations;
  LIST_ENTRY* entry;
  ULONG count = 0;
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  for (entry = Children.Flink; entry != &Children; entry = entry->Flink)
    if (CONTAINING_RECORD(entry, CHILD, Link)->Plugged) ++count;
  relations = ExAllocatePoolWithTag(PagedPool, FIELD_OFFSET(DEVICE_RELATIONS, Objects[count + 1]), POOL_TAG);
  if (!relations) {
    KeReleaseSpinLock(&Lock, irql);
    return Complete(irp, STATUS_NO_MEMORY, 0);
  }
  relations->Count = 0;
  /* Lock has been held since the children were counted, so this pass meets the same plugged ones. */
  for (entry = Children.Flink; entry != &Children; entry = entry->Flink) {
    CHILD* child = CONTAINING_RECORD(entry, CHILD, Link);
    child->Reported = child->Plugged;
    if (!child->Plugged) continue;
    relations->Objects[relations->Count++] = child->Pdo;
    /* One reference for each reported device, which the PnP manager drops when it is done with the
       list. */
    ObReferenceObject(child->Pdo);
  }
  KeReleaseSpinLock(&Lock, irql);
  /* Set before the IRP goes down, as a function driver does for a request it has handled. */
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = (ULONG_PTR)relations;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(Bus->Lower, irp);
}

/* Bus lies in the extension of Fdo, so the control device and Lower are dealt with first, Fdo is
   deleted last and the pointer is cleared after that. */
static void RemoveBus(void) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, WINBUS_CONTROL_LINK);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(Bus->Control);
  IoDetachDevice(Bus->Lower);
  IoDeleteDevice(Bus->Fdo);
  Bus = NULL;
}

/* Handles the bus's own PnP requests. Except for the failure in AnswerBusRelations, each goes on
   to Lower, including those it does not know. */
static NTSTATUS BusPnp(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  DEVICE_OBJECT* lower = Bus->Lower;
  NTSTATUS status;
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) return AnswerBusRelations(irp);
      break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      /* The removal goes down while the bus is still attached; RemoveBus detaches and deletes it
         only afterwards. */
      status = IoCallDriver(lower, irp);
      RemoveBus();
      return status;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lower, irp);
}

static NTSTATUS NTAPI DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
  NODE* node = device->DeviceExtension;
  if (node->Kind == NODE_BUS) return BusPnp(irp);
  if (node->Kind == NODE_CHILD) return ChildPnp((CHILD*)node, irp);
  return Complete(irp, STATUS_NOT_SUPPORTED, 0);
}

static NTSTATUS NTAPI DispatchCreateClose(DEVICE_OBJECT* device, IRP* irp) {
  NODE* node = device->DeviceExtension;
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  /* New opens of a child that has left fail as its requests do, while closes still succeed so that
     old handles can go. */
  if (node->Kind == NODE_CHILD && stack->MajorFunction == IRP_MJ_CREATE && ((CHILD*)node)->Removed)
    return Complete(irp, STATUS_DELETE_PENDING, 0);
  if (node->Kind == NODE_BUS) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchIo(DEVICE_OBJECT* device, IRP* irp) {
  NODE* node = device->DeviceExtension;
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  /* Reads and device controls of a child take the same way; ForwardToHarness tells them apart only
     later, by the major function in DescribeRequest. */
  if (node->Kind == NODE_CHILD) return ForwardToHarness((CHILD*)node, irp);
  if (node->Kind == NODE_CONTROL && stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) return ControlRequest(irp);
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* Needs Bus to be set, as the new device is kept in Bus->Control. On failure it removes what it
   made, so AddDevice has only the bus's own device to undo. */
static NTSTATUS CreateControlDevice(DRIVER_OBJECT* driver) {
  UNICODE_STRING name, link;
  NTSTATUS status;
  RtlInitUnicodeString(&name, WINBUS_CONTROL_NAME);
  RtlInitUnicodeString(&link, WINBUS_CONTROL_LINK);
  status = IoCreateDevice(driver, sizeof(CONTROL), &name, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &Bus->Control);
  if (!NT_SUCCESS(status)) return status;
  ((CONTROL*)Bus->Control->DeviceExtension)->Node.Kind = NODE_CONTROL;
  Bus->Control->Flags |= DO_BUFFERED_IO;
  Bus->Control->Flags &= ~DO_DEVICE_INITIALIZING;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) IoDeleteDevice(Bus->Control);
  return status;
}

static NTSTATUS NTAPI AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
  DEVICE_OBJECT* fdo;
  NTSTATUS status;
  if (Bus) return STATUS_DEVICE_CONFIGURATION_ERROR; /* one bus only */
  status = IoCreateDevice(driver, sizeof(BUS), NULL, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  /* Set before CreateControlDevice, which stores into it. The failure path clears it again, or a
     later AddDevice would be refused as a second bus. */
  Bus = fdo->DeviceExtension;
  RtlZeroMemory(Bus, sizeof *Bus);
  Bus->Node.Kind = NODE_BUS;
  Bus->Fdo = fdo;
  Bus->Pdo = pdo;
  Bus->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  status = CreateControlDevice(driver);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(Bus->Lower);
    IoDeleteDevice(fdo);
    Bus = NULL;
    return status;
  }
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

/* Does nothing, but has to be there: a driver without an unload routine cannot be unloaded. */
static void NTAPI Unload(DRIVER_OBJECT* driver) { (void)driver; }

/* Prepares the lock and the lists before a device exists that could use them; the bus and control
   devices are made later, in AddDevice. */
NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry) {
  (void)registry;
  KeInitializeSpinLock(&Lock);
  InitializeListHead(&Children);
  InitializeListHead(&Outbox);
  InitializeListHead(&Held);
  InitializeListHead(&Waiters);
  InitializeListHead(&Notices);
  InitializeListHead(&Changes);
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchIo;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchIo;
  return STATUS_SUCCESS;
}
