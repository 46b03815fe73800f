/*
 * Runs the updater window against simulated USB devices through the native device system. SetUp
 * prepares the data folder, then the device system, then the platform scope that refers to both it
 * and the environment; Plug and Start build on these. The pumping helpers run the message loop on
 * the calling thread until a condition holds, and teardown goes in reverse order.
 */
#include "umockdev/support/real_backend_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>
#include <unistd.h>

#include "app/native_device_classes.h"
#include "app/parameter_file.h"
#include "firmware/gost_key_material.h"
#include "platform/message_loop.h"
#include "sim/models/application_model.h"

namespace tirlo::test {
namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

RealBackendFixture::~RealBackendFixture() {
  // The window closes first, while the platform scope and device system are still in place.
  Stop();
  fScope.reset();
  fDevices.reset();  // libusb ends before the testbed goes
  // The path is still empty if SetUp skipped the test, so nothing is removed then.
  if (!fDataRoot.empty()) std::filesystem::remove_all(fDataRoot);
}

void RealBackendFixture::SetUp() {
  if (!fBus.Mocked()) GTEST_SKIP() << "needs umockdev's preload library (umockdev-wrapper)";
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  fDataRoot = std::filesystem::path(testing::TempDir()) /
              (std::string("umockdev_") + info->test_suite_name() + "_" + info->name() + "_" +
               std::to_string(::getpid()));
  // Process ids get reused, so a folder left by an earlier run could have the same name.
  std::filesystem::remove_all(fDataRoot);
  std::filesystem::create_directories(fDataRoot);
  fEnvironment.SetLocalDataFolder(fDataRoot);
  fDevices = CreateNativeDeviceSystem(NativeDeviceClasses(fSettings));
  fScope = std::make_unique<TPlatformScope>(fDevices.get(), &fEnvironment);
}

std::shared_ptr<TUsbfsDevice> RealBackendFixture::Plug(sim::TDeviceState state, TUsbfsPlugOptions options) {
  // The state is a by-value copy, so the caller's own keeps its key fields unchanged.
  state.FactoryKey = GOSTKeyFromBytes(ReadFile(TIRLO_FACTORY_KEY_FILE));
  state.FactoryTable = GOSTTableFromBytes(ReadFile(TIRLO_FACTORY_TABLE_FILE));
  return fBus.Plug(sim::CreateDeviceModel(state), options);
}

bool RealBackendFixture::Start() {
  fForm = std::make_unique<TForm1>(fView, fSettings);
  return fForm->FormCreate();
}

void RealBackendFixture::Stop() {
  if (!fForm) return;
  fForm->FormClose();
  fForm.reset();
}

// The condition is tested before the clock, so one met during the last pass still counts, even
// past the deadline.
bool RealBackendFixture::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(2);
  }
  return true;
}

sim::TDeviceState* RealBackendFixture::AppState(TUsbfsDevice& dev) const {
  if (!dev.Present()) return nullptr;
  // The cast yields null when the device is present with another kind of model.
  auto* model = dynamic_cast<sim::TApplicationModel*>(dev.Model());
  return model ? &model->State() : nullptr;
}

int RealBackendFixture::StepOf(const TSerialNum& serial) const {
  return TParameterFile(fDataRoot / kUserFolderName).ReadUpdateStep(serial);
}

}  // namespace tirlo::test
