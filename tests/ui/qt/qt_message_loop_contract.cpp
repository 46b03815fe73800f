// The Qt message loop against the seam's contract: the portable loop's
// cases, run on the GUI thread of a QApplication (offscreen unless the
// environment chooses a platform).
#include <QApplication>

#include "platform/message_loop_contract.h"
#include "ui/qt/qt_message_loop.h"

namespace tirlo::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Qt, MessageLoopContract, ::testing::Values(TMessageLoopFactory{"Qt", CreateQtMessageLoop}),
                         MessageLoopName);

}  // namespace
}  // namespace tirlo::test

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
