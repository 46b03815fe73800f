#pragma once
// Takes the calling thread's file-permission override (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) away for the scope's life, so that a test running as
// root meets a device node's permissions as a user does. Changes nothing
// for a process without them. Capabilities are per thread: open the device
// on the thread that made the scope.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tirlo::test {

class TNoDacOverride {
 public:
  TNoDacOverride() { Set(false); }
  ~TNoDacOverride() { Set(true); }
  TNoDacOverride(const TNoDacOverride&) = delete;
  TNoDacOverride& operator=(const TNoDacOverride&) = delete;

 private:
  static void Set(bool allowed) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const uint32_t dac = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
    data[0].effective = allowed ? data[0].effective | (data[0].permitted & dac) : data[0].effective & ~dac;
    syscall(SYS_capset, &header, data);
  }
};

}  // namespace tirlo::test
