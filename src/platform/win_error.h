#pragma once
// Result codes of the seam. Every platform reports the Windows error numbers,
// so the rules of the USB layer that test for them hold everywhere.
#include <cstdint>

namespace tirlo {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;       // request not served by this driver
inline constexpr uint32_t kErrorFileNotFound = 2;          // no such device path
inline constexpr uint32_t kErrorAccessDenied = 5;          // device path already open elsewhere
inline constexpr uint32_t kErrorInvalidHandle = 6;         // handle closed or never valid
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorBadCommand = 22;           // WinUSB: device gone
inline constexpr uint32_t kErrorGenFailure = 31;           // request stalled or failed on the bus
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;          // a transfer ran past its time-out
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorBusy = 170;                // device held by another program: claim refused
inline constexpr uint32_t kWaitTimeout = 258;              // a wait ran out of time
inline constexpr uint32_t kErrorNoMoreItems = 259;         // index past the end of a list
inline constexpr uint32_t kErrorOperationAborted = 995;    // cancelled, aborted or handle closed
inline constexpr uint32_t kErrorIoIncomplete = 996;        // overlapped result asked before completion
inline constexpr uint32_t kErrorIoPending = 997;           // overlapped operation started, completes later
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorDeviceRemoved = 1617;      // driver file: the device left the bus

// Results of the waits (WaitForSingleObject and friends).
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

}  // namespace tirlo
