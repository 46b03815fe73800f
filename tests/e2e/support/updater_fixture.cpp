/*
 * Runs the updater's window against simulated devices inside one test, with a data folder of its
 * own. Start and Stop bound the life of the window, Plug adds a device with factory keys filled
 * in, and the pump functions drive the message loop, without which neither side makes progress.
 * Waiting is measured with SeamNow, not the system clock. EndRun brings the fixture back to its
 * starting state so that several runs can share one test.
 */
#include "e2e/support/updater_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>
#include <unistd.h>

#include "app/parameter_file.h"
#include "firmware/gost_key_material.h"
#include "platform/message_loop.h"
#include "sim/models/application_model.h"

namespace tirlo::test {
namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

UpdaterFixture::UpdaterFixture() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  fDataRoot = std::filesystem::path(testing::TempDir()) /
              (std::string("e2e_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(fDataRoot);
  std::filesystem::create_directories(fDataRoot);
  fEnvironment.SetLocalDataFolder(fDataRoot);
}

UpdaterFixture::~UpdaterFixture() {
  if (getenv("TIRLO_DUMP_LOG") && HasFailure())
    for (const auto& l : fView.AllLines) fprintf(stderr, "  | %s\n", l.c_str());
  // The window is closed before its data folder is deleted, since it keeps its files there.
  Stop();
  std::filesystem::remove_all(fDataRoot);
}

bool UpdaterFixture::Start() {
  fForm = std::make_unique<TForm1>(fView, fSettings);
  return fForm->FormCreate();
}

void UpdaterFixture::Stop() {
  // Makes a second call harmless: the destructor calls Stop even when EndRun or the test already
  // did.
  if (!fForm) return;
  fForm->FormClose();
  fForm.reset();
}

sim::TDeviceState UpdaterFixture::WithFactoryKeys(sim::TDeviceState state) const {
  state.FactoryKey = GOSTKeyFromBytes(ReadFile(TIRLO_FACTORY_KEY_FILE));
  state.FactoryTable = GOSTTableFromBytes(ReadFile(TIRLO_FACTORY_TABLE_FILE));
  // A frame and network targets carry keys of their own, so each gets them through its overload.
  // Only the copy is changed; the caller's state keeps its old keys.
  if (state.Frame) state.Frame = WithFactoryKeys(*state.Frame);
  for (auto& [index, target] : state.Targets) target = WithFactoryKeys(target);
  return state;
}

sim::TNetworkTargetState UpdaterFixture::WithFactoryKeys(sim::TNetworkTargetState target) const {
  target.FactoryKey = GOSTKeyFromBytes(ReadFile(TIRLO_FACTORY_KEY_FILE));
  target.FactoryTable = GOSTTableFromBytes(ReadFile(TIRLO_FACTORY_TABLE_FILE));
  return target;
}

sim::TFrameState UpdaterFixture::WithFactoryKeys(sim::TFrameState frame) const {
  frame.FactoryKey = GOSTKeyFromBytes(ReadFile(TIRLO_FACTORY_KEY_FILE));
  frame.FactoryTable = GOSTTableFromBytes(ReadFile(TIRLO_FACTORY_TABLE_FILE));
  return frame;
}

std::shared_ptr<sim::TSimDevice> UpdaterFixture::Plug(sim::TDeviceState state, sim::TBinding binding) {
  sim::TPlugOptions options;
  options.Binding = binding;
  return fMachine.Plug(sim::CreateDeviceModel(WithFactoryKeys(std::move(state))), options);
}

void UpdaterFixture::EndRun() {
  // Stopping first keeps the updater from reacting to the unplugging below and writing to the
  // journal.
  Stop();
  for (const auto& position : fMachine.Positions())
    if (position->Present()) position->Unplug();
  fMachine.ForgetUnplugged();
  // Also drops the hooks and unused answers of the run that ended.
  fView = TRecordingView();
  std::filesystem::remove_all(fDataRoot / kUserFolderName);
}

void UpdaterFixture::SettleAcceptingOffers() {
  auto quietSince = SeamNow();
  size_t seen = fView.AllLines.size();
  auto deadline = quietSince + std::chrono::seconds(60);
  // An update flow under way waits on a timer of its own: not settled yet.
  auto busy = [this] { return fForm && fForm->FlowRunning(); };
  // The quiet time counts from the last new log line. A flow that ends after 400 ms of silence
  // therefore settles at once.
  while (busy() || SeamNow() - quietSince < std::chrono::milliseconds(400)) {
    ASSERT_LT(SeamNow(), deadline)
        << "the updater never settles" << (busy() ? " (a flow is under way)" : "");
    if (fView.UpdateEnabled) {
      // Cleared before the click, so one offer gets one click and an offer made during the click
      // is not lost.
      fView.UpdateEnabled = false;
      fForm->ClickUpdate();
    }
    Pump(20);
    // AllLines only grows, while Lines can shrink when the log is cleared and would hide new
    // output.
    if (fView.AllLines.size() != seen) {
      seen = fView.AllLines.size();
      quietSince = SeamNow();
    }
  }
}

bool UpdaterFixture::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  auto end = SeamNow() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0, and without processing messages.
  while (!done()) {
    if (SeamNow() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(2);
  }
  return true;
}

sim::TDeviceState* UpdaterFixture::AppState(sim::TSimDevice& dev) const {
  if (!dev.Present()) return nullptr;
  // A device present but running another model, such as its bootloader, gives null as well.
  auto* model = dynamic_cast<sim::TApplicationModel*>(dev.Model());
  return model ? &model->State() : nullptr;
}

TParameterFile UpdaterFixture::ParameterFiles() const { return TParameterFile(fDataRoot / kUserFolderName); }

int UpdaterFixture::StepOf(const TSerialNum& serial) const {
  return ParameterFiles().ReadUpdateStep(serial);
}

}  // namespace tirlo::test
