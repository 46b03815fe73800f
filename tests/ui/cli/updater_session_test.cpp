// The update command's exit status follows the updater's outcome events;
// the log lines alone decide nothing.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "devices/tirlo_sensor_usb_device.h"
#include "platform/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/exit_codes.h"
#include "ui/cli/updater_session.h"

namespace tirlo::test {
namespace {

using TViewCall = std::function<void(TTerminalView&, const TCommonTirloUsbDevice&)>;

// One call on the view and the exit status that the session must draw from it.
struct TOutcomeCase {
  const char* Name;
  TViewCall Call;
  int Code;
  const char* Note = "";  // part of what the terminal is told
};

// The verdict is captured by value, because the returned function runs long after this one has
// ended.
TViewCall VerdictOf(TVerdict verdict) {
  return [verdict](TTerminalView& view, const TCommonTirloUsbDevice& device) { view.Verdict(device, verdict); };
}

// The reason stays None for outcomes that are not failures. The device is not used, since the
// outcome event does not carry it.
TViewCall FinishedWith(TUpdateOutcome outcome, TUpdateFailure reason = TUpdateFailure::None) {
  return [outcome, reason](TTerminalView& view, const TCommonTirloUsbDevice&) {
    view.Finished({outcome, reason, 31, {}});
  };
}

// Only the pointer is captured, so the text must live until the test runs. String literals do.
TViewCall Logged(const char* line) {
  return [line](TTerminalView& view, const TCommonTirloUsbDevice&) { view.AddLogLine(line); };
}

class SessionOutcome : public ::testing::TestWithParam<TOutcomeCase> {};

// An empty simulated machine; the event comes from inside the session's
// loop, as the updater's do. Without a result the session times out.
TEST_P(SessionOutcome, DecidesTheExitStatus) {
  const TOutcomeCase& c = GetParam();
  // The run has no devices, so the posted call is the only thing that can give the session a
  // result.
  sim::TScenarioRun run(sim::ParseScenario(R"({"devices": []})", {}));
  // Declared after the run whose machine and environment it points to, so it is gone before they
  // are destroyed.
  TPlatformScope scope(&run.Machine(), &run.Environment());
  std::istringstream in;
  std::ostringstream out, err;
  TTerminalView view({in, out, err}, std::nullopt);
  TSessionOptions options;
  options.UpdateCommand = true;
  // Cases without a final result wait this long in full, so it is kept short.
  options.TimeoutMs = 300;
  TUpdaterSession session(view, options, TAppSettings{}, &run);
  run.Start();
  // This object is only an argument for the view. It is not plugged into the simulated machine.
  TTirloSensorUsbDevice device("sim-sensor");
  // The handler holds the case, the view and the device by reference. All three are declared
  // earlier and so outlive the window.
  auto window = Messages().CreateWindow([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    c.Call(view, device);
    return 0;
  });
  // Posting only queues the message. The handler runs once session.Run starts working through the
  // queue, so the event arrives while the session is waiting.
  window->Post(kWmUser, 0, 0);
  EXPECT_EQ(session.Run(), c.Code) << out.str() << err.str();
  EXPECT_NE(err.str().find(c.Note), std::string::npos) << err.str();
}

using enum TUpdateOutcome;
using enum TUpdateFailure;

// Most failures end the session at once as a failed update, while a refused key and a failed
// restore have statuses of their own. Disconnected and BlockRejected are not final: the session
// goes on waiting, and only the 300 ms limit ends it, with kExitTimeout. The two log lines repeat
// the updater's wording for an up-to-date device and a success, yet both cases must end in
// kExitNoDevice, which shows that the text is not read for a result.
INSTANTIATE_TEST_SUITE_P(
    Events, SessionOutcome,
    ::testing::Values(
        TOutcomeCase{"UpToDate", VerdictOf(TVerdict::UpToDate), kExitUpToDate},
        TOutcomeCase{"NewerThanImage", VerdictOf(TVerdict::NewerThanImage), kExitUpToDate},
        TOutcomeCase{"Usb30Rule", VerdictOf(TVerdict::Usb30Rule), kExitNoUpdate},
        TOutcomeCase{"NoImage", VerdictOf(TVerdict::NoImage), kExitNoUpdate, "no image for this device"},
        TOutcomeCase{"Unidentified", VerdictOf(TVerdict::Unidentified), kExitNoUpdate, "replug it"},
        TOutcomeCase{"CannotOpenDevice", FinishedWith(Failed, CannotOpenDevice), kExitUpdateFailed},
        TOutcomeCase{"CannotSaveParameters", FinishedWith(Failed, CannotSaveParameters), kExitUpdateFailed},
        TOutcomeCase{"CannotOpenStub", FinishedWith(Failed, CannotOpenStub), kExitUpdateFailed},
        TOutcomeCase{"StubSerialNumber", FinishedWith(Failed, StubSerialNumber), kExitUpdateFailed},
        TOutcomeCase{"StubHardwareInfo", FinishedWith(Failed, StubHardwareInfo), kExitUpdateFailed},
        TOutcomeCase{"ImageMissing", FinishedWith(Failed, TUpdateFailure::NoImage), kExitUpdateFailed},
        TOutcomeCase{"Erase", FinishedWith(Failed, Erase), kExitUpdateFailed},
        TOutcomeCase{"Synchro", FinishedWith(Failed, Synchro), kExitUpdateFailed},
        TOutcomeCase{"WriteBlock", FinishedWith(Failed, WriteBlock), kExitUpdateFailed},
        TOutcomeCase{"Validate", FinishedWith(Failed, Validate), kExitUpdateFailed},
        TOutcomeCase{"KeyRefused", FinishedWith(Failed, KeyRefused), kExitNotAccepted},
        TOutcomeCase{"RestoreFailed", FinishedWith(RestoreFailed), kExitNotRestored},
        // Succeeded, but no device is back running the image's firmware.
        TOutcomeCase{"SucceededWithoutTheDevice", FinishedWith(Succeeded), kExitUpdateFailed},
        // The bootloader is written again when it is plugged back in.
        TOutcomeCase{"Disconnected", FinishedWith(Failed, Disconnected), kExitTimeout, "No result"},
        TOutcomeCase{"BlockRejected", FinishedWith(Failed, BlockRejected), kExitTimeout, "No result"},
        // Log lines are for people: no device was seen, no result came.
        TOutcomeCase{"UpToDateLine", Logged("Firmware is up to date."), kExitNoDevice, "No result"},
        TOutcomeCase{"SuccessLine", Logged("SUCCESS! Firmware updated."), kExitNoDevice, "No result"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tirlo::test
