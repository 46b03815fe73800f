// The portable message loop against the seam's contract.
#include "platform/message_loop_contract.h"

namespace tirlo::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Portable, MessageLoopContract,
                         ::testing::Values(TMessageLoopFactory{"Portable", CreatePortableMessageLoop}),
                         MessageLoopName);

}  // namespace
}  // namespace tirlo::test
