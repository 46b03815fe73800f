// The message loops of the build against the seam's contract: the portable
// one everywhere, the system's own queue on Windows.
#include "platform/message_loop_contract.h"

#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#endif

namespace tirlo::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Portable, MessageLoopContract,
                         ::testing::Values(TMessageLoopFactory{"Portable", CreatePortableMessageLoop}),
                         MessageLoopName);

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Win32, MessageLoopContract,
                         ::testing::Values(TMessageLoopFactory{"Win32", CreateWin32MessageLoop}), MessageLoopName);
#endif

}  // namespace
}  // namespace tirlo::test
